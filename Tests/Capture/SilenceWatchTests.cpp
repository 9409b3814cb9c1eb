// When a silent recording is asked about, stopped, or its question lapses.
#include "SilenceWatch.h"

#include <gtest/gtest.h>

namespace {

using T = SilenceWatch::Transition;
using K = SilenceWatch::Transition::Kind;
using R = SpeechActivityReading;

const QDateTime silenceStart = QDateTime(QDate(2025, 3, 4), QTime(9, 0), QTimeZone::utc());
const SilenceWatch::Policy silencePolicy{900, 300};

struct Step {
    double at;  // seconds after the start
    std::optional<R> mic;
    std::optional<R> system;
    std::optional<T> expected;
    bool keep = false;  // the owner answers "keep" instead of a check
};

// A channel that keeps advancing with `bursts` bursts so far.
R heard(double at, int bursts = 0) { return R{at, bursts}; }

void run(const char* name, bool manual, const std::vector<Step>& steps) {
    SilenceWatch watch(silenceStart, manual, silencePolicy);
    for (const Step& s : steps) {
        const QDateTime now = silenceStart.addMSecs(qint64(s.at * 1000));
        const auto got = s.keep ? watch.keep(now) : watch.observe(now, s.mic, s.system);
        EXPECT_EQ(got, s.expected) << name << " at " << s.at;
    }
}

TEST(SilenceWatch, QuestionsStopsAndLapses) {
    run("quiet channels are asked about at the first check from 900 s, rounded", false,
        {{10, heard(10), heard(10), std::nullopt},
         {899, heard(899), heard(899), std::nullopt},
         {900.4, heard(900.4), heard(900.4), T{K::prompt, 900}}});
    run("half a second rounds away from zero", false, {{900.5, heard(900.5), heard(900.5), T{K::prompt, 901}}});
    run("an unanswered automatic recording stops once after the grace", false,
        {{900, heard(900), heard(900), T{K::prompt, 900}},
         {1190, heard(1190), heard(1190), std::nullopt},
         {1200, heard(1200), heard(1200), T{K::autoStop, 1200}},
         {1210, heard(1210, 5), heard(1210), std::nullopt}});
    run("a manual recording is asked again and never stopped", true,
        {{900, heard(900), heard(900), T{K::prompt, 900}},
         {1500, heard(1500), heard(1500), std::nullopt},
         {1800, heard(1800), heard(1800), T{K::prompt, 1800}}});
    run("speech on one channel clears the question even with the other blind", false,
        {{900, heard(900), heard(900), T{K::prompt, 900}},
         {910, heard(910, 1), std::nullopt, T{K::cleared, 910, false}},
         {1800, heard(1800, 1), heard(1800), std::nullopt},
         {1810, heard(1810, 1), heard(1810), T{K::prompt, 900}}});
    run("bursts without new audio are blindness, not speech", false,
        {{900, heard(900), heard(900), T{K::prompt, 900}},
         {910, R{900, 3}, heard(910), T{K::cleared, 910, true}}});
    run("a meter that started again counts as blind and is the new last reading", false,
        {{100, heard(100), heard(100), std::nullopt},
         {110, heard(5), heard(110), std::nullopt},
         {1009, heard(904), heard(1009), std::nullopt},
         {1010, heard(905), heard(1010), T{K::prompt, 900}}});
    run("only the system advancing restarts the clock: no question", false,
        {{10, heard(10), heard(10), std::nullopt},
         {950, heard(10), heard(950), std::nullopt},
         {1850, heard(10), heard(1850), std::nullopt}});
    run("keep while listening does nothing; while asked it restarts the whole wait", false,
        {{500, std::nullopt, std::nullopt, std::nullopt, true},
         {900, heard(900), heard(900), T{K::prompt, 900}},
         {950, std::nullopt, std::nullopt, T{K::kept, 950}, true},
         {1849, heard(1849), heard(1849), std::nullopt},
         {1850, heard(1850), heard(1850), T{K::prompt, 900}}});
}

TEST(SilenceWatch, AutoStopTime) {
    SilenceWatch automatic(silenceStart, false, silencePolicy);
    EXPECT_EQ(automatic.autoStopAt(), std::nullopt);
    automatic.observe(silenceStart.addSecs(900), heard(900), heard(900));
    EXPECT_EQ(automatic.autoStopAt(), silenceStart.addSecs(1200));
    automatic.observe(silenceStart.addSecs(1200), heard(1200), heard(1200));
    EXPECT_EQ(automatic.phase().kind, SilenceWatch::Phase::Kind::stopped);
    EXPECT_EQ(automatic.autoStopAt(), std::nullopt);

    SilenceWatch manual(silenceStart, true, silencePolicy);
    manual.observe(silenceStart.addSecs(900), heard(900), heard(900));
    EXPECT_EQ(manual.phase().kind, SilenceWatch::Phase::Kind::prompted);
    EXPECT_EQ(manual.autoStopAt(), std::nullopt);
}

TEST(SilenceWatch, PolicyFromTheEnvironment) {
    struct Case {
        QString prompt, grace;
        SilenceWatch::Policy expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("60"), QStringLiteral("abc"), {60, 300}},
        {QStringLiteral("0.5"), QStringLiteral("0x10"), {0.5, 16}},
        {QStringLiteral("+1e2"), QStringLiteral("1.5e1"), {100, 15}},
        {QString(), QString(), {900, 300}},
        {QStringLiteral("0"), QStringLiteral("-5"), {900, 300}},
        {QStringLiteral("inf"), QStringLiteral("nan"), {900, 300}},
        {QStringLiteral("60s"), QStringLiteral(" 60"), {900, 300}},
        {QStringLiteral("1,5"), QStringLiteral("60 "), {900, 300}},
    };
    for (const Case& c : cases) {
        Env env;
        env.set(QStringLiteral("QUILLORY_SILENCE_PROMPT_SECONDS"), c.prompt);
        env.set(QStringLiteral("QUILLORY_SILENCE_GRACE_SECONDS"), c.grace);
        EXPECT_EQ(SilenceWatch::Policy::resolve(env), c.expected)
            << c.prompt.toStdString() << " / " << c.grace.toStdString();
    }
    EXPECT_EQ(SilenceWatch::Policy::resolve(Env()), (SilenceWatch::Policy{900, 300}));
}

}  // namespace
