#include "AIEngineError.h"
#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "GeneratedCall.h"
#include "PipelineProbes.h"
#include "ProbeFixtures.h"
#include "ScriptedRecognisers.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProbeFixtures;

AudioFixtures::CallRecipe leakRecipe(double leakSeconds, double leakGainDB) {
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = kRate;
    recipe.seconds = 26;
    recipe.leakDelay = leakSeconds;
    recipe.leakGainDB = leakGainDB;
    recipe.lines = {{true, s("Good morning, thanks for joining the call today, I hope the trip went well.")},
                    {false, s("Happy to be here. The shipment left the harbour early this morning.")},
                    {true, s("Great news, so when do you think it will reach the warehouse?")},
                    {false, s("By Friday afternoon at the latest, unless the weather turns on us.")}};
    return recipe;
}

// Engines that fail one channel's Whisper decode like a server answering 500.
class FailingWhisper : public ScriptedRecognisers {
public:
    using ScriptedRecognisers::ScriptedRecognisers;
    int failChannel = 1;
    std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                   const WhisperRecognizer::DecodingOptions& options,
                                                   std::stop_token stop) override {
        const auto result = ScriptedRecognisers::whisper(total, read, options, stop);
        if (requests.back().channel == failChannel)
            throw AIEngineError::badResponse(s("speech server (large-v3_947MB) HTTP 500: overloaded"));
        return result;
    }
};

class LeakProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>();
        const auto late = AudioFixtures::generatedCall(dir->filePath(s("late.wav")), leakRecipe(1020.0 / kRate, -12));
        lateLeak = std::make_shared<ScriptedCallSpeech>(late);
        // The same call captured with the microphone 800 samples ahead.
        const auto aligned = AudioFixtures::generatedCall(dir->filePath(s("aligned.wav")), leakRecipe(0, -12));
        const auto mic = AudioFixtures::channelSamples(aligned.path, 0, kRate);
        const auto sys = AudioFixtures::channelSamples(aligned.path, 1, kRate);
        writeCall(dir->filePath(s("ahead.wav")), shifted(mic, -800, 0, long(mic.size())), sys);
        micAhead = std::make_shared<ScriptedCallSpeech>(
            AudioFixtures::callFromScript(dir->filePath(s("ahead.wav")), AudioFixtures::callScript(aligned)));
        unrelated = std::make_shared<ScriptedCallSpeech>(
            AudioFixtures::generatedCall(dir->filePath(s("unrelated.wav")), leakRecipe(0.05, -120)));
    }
    static void TearDownTestSuite() {
        lateLeak.reset();
        micAhead.reset();
        unrelated.reset();
        dir.reset();
    }
    void TearDown() override {
        CallPipeline::shared().setRecognisers(nullptr);
        CallPipeline::shared().setEnvironment(Env());
    }
    template <class Engines = ScriptedRecognisers>
    std::shared_ptr<Engines> engines(const std::shared_ptr<ScriptedCallSpeech>& from) {
        auto made = std::make_shared<Engines>(from);
        CallPipeline::shared().setRecognisers(made);
        return made;
    }
    static QStringList lines(const ProbeReport& report) { return report.text.split(u'\n'); }

    TempHome home;
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::shared_ptr<ScriptedCallSpeech> lateLeak, micAhead, unrelated;
};

TEST_F(LeakProbe, WordByWordOnTheRecognisersOfACallRun) {
    const QRegularExpression word(s("^WORD\\t\\d+\\.\\d\\d\\t\\d+\\.\\d\\d\\t(keep|DROP)\\t\\S.*$"));
    const QRegularExpression totals(s("^LEAK-PROBE \\S+: judged=(\\d+) dropped=(\\d+) \\(\\d+\\.\\d%\\)$"));
    const struct {
        const char* name;
        std::shared_ptr<ScriptedCallSpeech> call;
        std::optional<QString> language;
        bool force = false;
        Env env;
        QString first;   // the start of the first line
        QString second;  // the start of the second line
        bool words = true;
    } cases[] = {
        {"a leak 1,020 samples late", lateLeak, s("en"), false, {}, s("LEAK-PROBE late.wav lag=63ms corr="),
         s("mic=en sys=en shift=-64ms micSegments=")},
        {"the microphone 800 samples ahead", micAhead, s("en"), false, {}, s("LEAK-PROBE ahead.wav lag=-50ms corr="),
         s("mic=en sys=en shift=+50ms micSegments=")},
        {"calls pinned to Whisper", lateLeak, s("en"), false, Env({{s("QUILLORY_CALL_ENGINE"), s("whisper")}}),
         s("LEAK-PROBE late.wav lag=63ms corr="), s("mic=en sys=en shift=-64ms"), false},
        {"unrelated voices, forced", unrelated, s("en"), true, {}, s("LEAK-PROBE unrelated.wav lag="),
         s("mic=en sys=en shift=")},
    };
    for (const auto& c : cases) {
        const auto scripted = engines(c.call);
        CallPipeline::shared().setEnvironment(c.env);
        const ProbeReport report = PipelineProbes::leakProbe(c.call->call().path, c.language, c.force);
        const QStringList got = lines(report);
        if (qEnvironmentVariableIsSet("PROBE_TEST_PRINT")) std::printf("%s\n%s\n", c.name, qPrintable(report.text));
        ASSERT_GE(got.size(), 3) << c.name << "\n" << report.text.toStdString();
        EXPECT_TRUE(report.measured) << c.name;
        EXPECT_TRUE(got[0].startsWith(c.first)) << c.name << ": " << got[0].toStdString();
        EXPECT_EQ(got[0].endsWith(s(" gate=OPEN")), !c.force) << c.name << ": " << got[0].toStdString();
        if (c.force) {
            EXPECT_TRUE(got[0].endsWith(s(" gate=closed, FORCED open"))) << got[0].toStdString();
        }
        EXPECT_TRUE(got[1].startsWith(c.second)) << c.name << ": " << got[1].toStdString();
        const auto last = totals.match(got.last());
        ASSERT_TRUE(last.hasMatch()) << c.name << ": " << got.last().toStdString();
        for (qsizetype i = 2; i + 1 < got.size(); ++i) EXPECT_TRUE(word.match(got[i]).hasMatch()) << got[i].toStdString();
        EXPECT_EQ(got.size() - 3, last.captured(1).toInt()) << c.name;  // one line per judged word
        EXPECT_EQ(got.size() > 3, c.words) << c.name << "\n" << report.text.toStdString();
        // The microphone is asked for word timings only through Parakeet.
        for (const auto& request : scripted->requests) {
            if (request.engine == s("whisper") && request.channel == 0) {
                EXPECT_FALSE(request.wordTimestamps) << c.name;
            }
        }
    }
}

TEST_F(LeakProbe, ShortLinesAndFailures) {
    QTemporaryDir files;
    const QString dead = writeCall(files.filePath(s("dead.wav")), sine(80'000, 300, 0.3), silence(80'000));
    const QString tiny = writeCall(files.filePath(s("tiny.wav")), sine(30'000, 300, 0.3), sine(30'000, 300, 0.3));
    engines(lateLeak);
    const struct {
        const char* name;
        QString path;
        ProbeReport report;
    } cases[] = {
        {"missing file", files.filePath(s("gone.m4a")), ProbeReport::failure(s("LEAK-PROBE gone.m4a: cannot load"))},
        {"dead system channel", dead, ProbeReport::finding(s("LEAK-PROBE dead.wav: dead channel, the drop never runs"))},
        {"too short to measure", tiny,
         ProbeReport::finding(s("LEAK-PROBE tiny.wav: no bleed measurement, the drop never runs"))},
    };
    for (const auto& c : cases) EXPECT_EQ(PipelineProbes::leakProbe(c.path, s("en"), false), c.report) << c.name;

    const ProbeReport closed = PipelineProbes::leakProbe(unrelated->call().path, s("en"), false);
    const QStringList got = lines(closed);
    ASSERT_EQ(got.size(), 2) << closed.text.toStdString();
    EXPECT_TRUE(got[0].startsWith(s("LEAK-PROBE unrelated.wav lag="))) << got[0].toStdString();
    EXPECT_TRUE(got[0].endsWith(s(" gate=CLOSED"))) << got[0].toStdString();
    EXPECT_EQ(got[1], s("dropped=0 of judged=0: the gate keeps the drop off this call. --force runs it anyway."));
    EXPECT_TRUE(closed.measured);

    auto noWhisper = engines(lateLeak);
    noWhisper->whisperAvailable = false;
    EXPECT_EQ(PipelineProbes::leakProbe(lateLeak->call().path, s("en"), false),
              ProbeReport::failure(s("LEAK-PROBE late.wav: Whisper speech server unavailable")));
}

TEST_F(LeakProbe, AFailedDecodeIsReportedNotJudged) {
    auto failing = engines<FailingWhisper>(lateLeak);
    CallPipeline::shared().setEnvironment(Env({{s("QUILLORY_CALL_ENGINE"), s("whisper")}}));
    const ProbeReport report = PipelineProbes::leakProbe(lateLeak->call().path, s("en"), false);
    const QStringList got = lines(report);
    EXPECT_FALSE(report.measured);
    ASSERT_EQ(got.size(), 3) << report.text.toStdString();
    EXPECT_TRUE(got[1].startsWith(s("mic=en sys=en shift=-64ms micSegments="))) << got[1].toStdString();
    EXPECT_TRUE(got[1].endsWith(s(" sysSegments=0"))) << got[1].toStdString();
    EXPECT_EQ(got[2], s("LEAK-PROBE late.wav: whisper failed on sys: AI engine returned an unusable response: speech server (large-v3_947MB) HTTP 500: overloaded"));
    EXPECT_FALSE(report.text.contains(s("judged=")));
}

// The fresh-decode coverage probe runs a whole call run on the same engines.
TEST_F(LeakProbe, CoverageOfAFreshDecode) {
    engines(lateLeak);
    const QString note = dir->filePath(s("late.md"));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\nstatus: analyzed\naudio: ./late.wav\n---\n");
    file.close();
    const ProbeReport report = PipelineProbes::coverageProbeASR(note, dir->path());
    const QRegularExpression line(
        s("^COVERAGE-ASR late: transcript=unjudged cov=(\\d\\.\\d{3}) speech=\\d+s covered=\\d+s turns=(\\d+) words=(\\d+) asr=\\d+s$"));
    const auto match = line.match(report.text);
    ASSERT_TRUE(match.hasMatch()) << report.text.toStdString();
    EXPECT_TRUE(report.measured);
    EXPECT_GT(match.captured(1).toDouble(), 0.5);
    EXPECT_GE(match.captured(2).toInt(), 4);
    EXPECT_GT(match.captured(3).toInt(), 40);
}

}  // namespace
