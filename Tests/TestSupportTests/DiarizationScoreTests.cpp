#include "DiarizationScore.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using DiarizationScore::Span;

TEST(DiarizationScore, MissedFalseAlarmAndConfusedTimeWithTheBestMapping) {
    const std::vector<Span> reference = {{0, 10, s("A")}, {12, 22, s("B")}};
    const struct {
        const char* name;
        std::vector<Span> hypothesis;
        double missed, falseAlarm, confused;
    } cases[] = {
        // Names need not match: "2" maps to A and "1" to B.
        {"perfect under other names", {{0, 10, s("2")}, {12, 22, s("1")}}, 0, 0, 0},
        {"one speaker for both", {{0, 10, s("1")}, {12, 22, s("1")}}, 0, 0, 9.5},
        {"half of B missed", {{0, 10, s("1")}, {12, 17, s("2")}}, 4.75, 0, 0},
        {"speech in the gap", {{0, 22, s("1")}}, 0, 1.5, 9.5},
        {"nothing said", {}, 19, 0, 0},
    };
    for (const auto& c : cases) {
        const auto score = DiarizationScore::score(reference, c.hypothesis, 0.25);
        EXPECT_NEAR(score.reference, 19.0, 0.02) << c.name;  // a 0.25 s collar at each of four edges
        EXPECT_NEAR(score.missed, c.missed, 0.03) << c.name;
        EXPECT_NEAR(score.falseAlarm, c.falseAlarm, 0.03) << c.name;
        EXPECT_NEAR(score.confused, c.confused, 0.03) << c.name;
    }
}

}  // namespace
