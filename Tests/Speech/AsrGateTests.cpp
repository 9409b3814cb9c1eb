#include "AsrGate.h"
#include "Glossel.h"
#include "QuilloryError.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using R = TextLanguageReliability;

AsrGate::Identify reads(std::optional<QString> language, R reliability, bool tooClose = false) {
    return [=](const QString&) { return TextLanguageReading{language, reliability, tooClose}; };
}

TEST(AsrGate, Decisions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QString text;
        double seconds;
        AsrGate::Identify identify;
        QString decision;
    };
    const Case cases[] = {
        {"15,999 samples are short", s("Hello there"), 15999 / 16000.0, reads(s("en"), R::confident), s("v3-short")},
        {"not a number is short", s("Hello there"), nan, reads(s("en"), R::confident), s("v3-short")},
        {"16,000 samples go on", s("Hello there"), 1.0, reads(s("en"), R::confident), s("v2")},
        {"no text", QString(), 3, reads(s("en"), R::confident), s("v3-empty")},
        {"a space is text; no language in it", s(" "), 3, reads(std::nullopt, R::empty), s("v3-nonen")},
        {"no identifier", s("Hello there"), 3, {}, s("v3-unreliable")},
        {"English, tentative", s("Hello"), 3, reads(s("en"), R::tentative), s("v3-unreliable")},
        {"English, likely but too close", s("Hello"), 3, reads(s("en"), R::likely, true), s("v3-unreliable")},
        {"English, likely", s("Hello"), 3, reads(s("en"), R::likely), s("v2")},
        {"German, confident", s("Guten Tag"), 3, reads(s("de"), R::confident), s("v3-nonen")},
        {"upper-case code is not en", s("Hello"), 3, reads(s("EN"), R::confident), s("v3-nonen")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawValue(AsrGate::decide(c.text, c.seconds, c.identify)), c.decision);
    }
}

std::shared_ptr<AsrDecodeLane> laneSaying(const QString& text, bool fails = false) {
    return std::make_shared<AsrDecodeLane>([text, fails] {
        return AsrDecodeLane::Decode([text, fails](std::span<const float>, std::stop_token) -> QString {
            if (fails) throw QuilloryError(s("decoder crashed"));
            return text;
        });
    });
}

TEST(AsrGate, Runs) {
    const std::vector<float> second(16000, 0.0f);
    const std::vector<float> short_(8000, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> samples;
        QString v3;
        QString v2;
        bool v2Fails;
        QString text;
        QString decision;
        int v2Loads;
    };
    const Case cases[] = {
        {"English goes to v2", second, s("hello world"), s("Hello world."), false, s("Hello world."), s("v2"), 1},
        {"empty v2 keeps v3", second, s("hello world"), QString(), false, s("hello world"), s("v2-empty"), 1},
        {"short audio never touches v2", short_, s("hello world"), s("x"), false, s("hello world"), s("v3-short"), 0},
        {"a failed v2 fails the run", second, s("hello world"), QString(), true, QString(), QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsrGate gate{laneSaying(c.v3), laneSaying(c.v2, c.v2Fails), reads(s("en"), R::confident)};
        if (c.v2Fails) {
            EXPECT_EQ(thrownText([&] { gate.run(c.samples); }), s("decoder crashed"));
        } else {
            const auto outcome = gate.run(c.samples);
            EXPECT_EQ(outcome.text, c.text);
            EXPECT_EQ(rawValue(outcome.decision), c.decision);
        }
        EXPECT_EQ(gate.v2->loadCount(), c.v2Loads);
    }
}

TEST(AsrGate, TheInstalledIdentifier) {
    ASSERT_NE(AsrGate::shared(), nullptr);
    EXPECT_EQ(AsrGate::shared(), AsrGate::shared());
    const AsrGate::Identify identify = AsrGate::systemIdentifier();
    ASSERT_TRUE(identify);
    struct Case {
        const char* text;
        const char* decision;
    };
    const Case cases[] = {
        {"Please send the quarterly report to the whole team before Friday afternoon.", "v2"},
        {"Proszę wysłać raport kwartalny do całego zespołu przed piątkowym popołudniem.", "v3-nonen"},
        {" ", "v3-nonen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rawValue(AsrGate::decide(s(c.text), 2.0, identify)), s(c.decision)) << c.text;
}

}  // namespace
