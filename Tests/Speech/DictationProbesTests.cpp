// The dictation probes on a real recording, through the real transcriber and
// re-decode over scripted models.
#include "AudioFixtures.h"
#include "ChannelLoader.h"
#include "DictationProbes.h"
#include "DictationTranscriber.h"
#include "JournalFile.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class DictationProbesTest : public ::testing::Test {
protected:
    DictationTranscriber::Engines engines() {
        DictationTranscriber::Engines e;
        e.loadParakeet = [this](AsrWarmUpLane) -> DictationTranscriber::Decode {
            return [this](std::span<const float> samples, std::stop_token) {
                decodedSamples = samples.size();
                if (liveFails) throw QuilloryError(s("the speech server did not answer"));
                return liveText;
            };
        };
        e.loadWhisper = [](const QString&) -> DictationTranscriber::Decode {
            return [](std::span<const float>, std::stop_token) { return s("whisper"); };
        };
        e.scribe.key = [] { return std::optional<QString>(); };
        e.makeIdentifier = [] {
            return AsrGate::Identify([](const QString&) {
                return TextLanguageReading{s("en"), TextLanguageReliability::confident, false};
            });
        };
        e.journal = journal.writer();
        return e;
    }

    DictationProbes::Context context() {
        DictationProbes::Context c;
        c.load = [](const QString& path, int channel) { return ChannelLoader::load(path, channel); };
        c.engine = [] { return ASREngineChoice::Local; };
        c.transcribe = [this](std::span<const float> samples, ASREngineChoice::Value asr) {
            return transcriber.transcribeReportingEngine(samples, AsrLanes::v3Tag, asr);
        };
        c.redecode = [this](const QString& raw, std::span<const float> samples, ASREngineChoice::Value asr) {
            DictationRedecode::Context r;
            r.defaults = sandbox.settings();
            r.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
            r.env = Env();
            r.cacheDir = models;
            r.engine = &redecoder;
            r.meterJournal = journal.writer();
            r.journalPath = journal.path;
            return DictationRedecode::apply(raw, samples, asr, r);
        };
        return c;
    }

    void SetUp() override {
        QDir().mkpath(models + s("/openai_whisper-small"));
        AudioFixtures::sine(recording, 220, 0.2, 1.5, {48000, 2, {}});
    }

    TempHome home;
    SettingsSandbox sandbox;
    JournalFile journal{home.path() + s("/journal.jsonl")};
    QString models = home.path() + s("/models");
    QString recording = home.path() + s("/take.wav");
    QString liveText = s("hello there");
    bool liveFails = false;
    size_t decodedSamples = 0;
    int forcedDecodes = 0;
    DictationTranscriber transcriber{engines()};
    DictationRedecode::Engine redecoder{[this](const QString&) -> DictationRedecode::ForcedDecode {
        return [this](std::span<const float>, const QString& language, std::stop_token) {
            ++forcedDecodes;
            return s("hello again (") + language + s(")");
        };
    }};
};

TEST_F(DictationProbesTest, RedecodeFiresOnNonLatinTextOnly) {
    struct Case {
        const char* name;
        QString live;
        std::optional<QString> raw;
        QString report;
        int forcedDecodes;
    };
    const Case cases[] = {
        {"a Latin transcript", s("hello there"), std::nullopt,
         s("REDECODE-PROBE take.wav: NOT-TRIGGERED live=hello there\nBEFORE: hello there"), 0},
        {"a Cyrillic raw text over English audio", s("hello there"), u(u"Привет всем"),
         u(u"REDECODE-PROBE take.wav: engine=whisper lang=en ms=* replaced=true live=hello there\n"
           u"BEFORE: Привет всем\nAFTER: hello again (en)"),
         1},
        {"a Cyrillic live transcript", u(u"Привет"), std::nullopt,
         u(u"REDECODE-PROBE take.wav: engine=whisper lang=en ms=* replaced=true live=Привет\n"
           u"BEFORE: Привет\nAFTER: hello again (en)"),
         1},
        {"an empty raw text never fires", u(u"Привет"), s(""),
         u(u"REDECODE-PROBE take.wav: NOT-TRIGGERED live=Привет\nBEFORE: "), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        liveText = c.live;
        forcedDecodes = 0;
        const ProbeReport outcome = DictationProbes::redecode(recording, c.raw, context());
        QString report = outcome.text;
        report.replace(QRegularExpression(s("ms=\\d+")), s("ms=*"));
        EXPECT_EQ(report, c.report);
        EXPECT_TRUE(outcome.measured);
        EXPECT_EQ(forcedDecodes, c.forcedDecodes);
        EXPECT_EQ(decodedSamples, 24000u);  // the first channel, 16 kHz, whole
    }
}

TEST_F(DictationProbesTest, RedecodeFailures) {
    struct Case {
        const char* name;
        QString audio;
        bool liveFails;
        QString start;
    };
    const Case cases[] = {
        {"a missing recording", home.path() + s("/gone.wav"), false, s("REDECODE-PROBE gone.wav: FAILED ")},
        {"the live transcription fails", recording, true,
         s("REDECODE-PROBE take.wav: FAILED the speech server did not answer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        liveFails = c.liveFails;
        const ProbeReport outcome = DictationProbes::redecode(c.audio, std::nullopt, context());
        EXPECT_TRUE(outcome.text.startsWith(c.start)) << outcome.text.toStdString();
        EXPECT_FALSE(outcome.text.contains(u'\n'));
        EXPECT_FALSE(outcome.measured);
    }
}

}  // namespace
