// The dictation probes on a real recording, through the real transcriber and
// re-decode over scripted models.
#include "AudioFixtures.h"
#include "CaptureJournal.h"
#include "LoopbackHttpServer.h"
#include "ShadowCompare.h"
#include "ChannelLoader.h"
#include "DictationProbes.h"
#include "DictationTranscriber.h"
#include "JournalFile.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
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
        e.scribe.baseURL = cloud.url(s("/v1")).toString();
        e.scribe.key = [] { return std::optional<QString>(s("sk-probe")); };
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
        c.engine = [this] { return liveEngine; };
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
        c.shadow = &ShadowCompare::runDictation;
        c.shadowDir = &ShadowCompare::dictationShadowDir;
        return c;
    }

    void SetUp() override {
        QDir().mkpath(models + s("/openai_whisper-small"));
        AudioFixtures::sine(recording, 220, 0.2, 1.5, {48000, 2, {}});
    }

    TempHome home;
    SettingsSandbox sandbox;
    LoopbackHttpServer cloud;
    ASREngineChoice::Value liveEngine = ASREngineChoice::Local;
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

// The shadow runs whatever the setting says and leaves its side file and
// journal row beside the recordings of the configured audio root.
TEST_F(DictationProbesTest, ShadowOfTheOtherEngine) {
    const QString audioRoot = home.path() + s("/audio/Recordings");
    sandbox.settings().set(s("audioRoot"), audioRoot);
    sandbox.settings().set(s("shadowCompare"), false);
    const QString dictations = home.path() + s("/audio/Transcripts/Dictations");  // beside the recordings
    ASSERT_EQ(ShadowCompare::dictationShadowDir(), dictations);
    std::optional<QString> shadowScribe;
    ShadowCompare::setDictationEngines(
        {[](std::span<const float>) { return std::pair<QString, QString>(s("local shadow words"), s("parakeet")); },
         [] { return s("parakeet"); },
         [&shadowScribe](std::span<const float>) { return shadowScribe; }});
    QDir().mkpath(home.path() + s("/x"));
    QFile::copy(recording, home.path() + s("/x/rec.wav"));

    struct Case {
        const char* name;
        QString audio;
        ASREngineChoice::Value live;
        std::optional<QString> scribeAnswer;
        QString report;
        QString sideFile;  // empty: none written
        QString event;
    };
    const Case cases[] = {
        {"local live, cloud shadow", recording, ASREngineChoice::Local, s("cloud shadow words here"),
         s("SHADOW-PROBE take.wav: live=parakeet *ms 2 words; shadow=scribe; sidecars in ") + dictations,
         s("take.shadow-scribe.md"), s("shadow")},
        {"a path that climbs", home.path() + s("/x/../x/rec.wav"), ASREngineChoice::Local, s("cloud words"),
         s("SHADOW-PROBE rec.wav: live=parakeet *ms 2 words; shadow=scribe; sidecars in ") + dictations,
         s("rec.shadow-scribe.md"), s("shadow")},
        {"cloud live, local shadow", recording, ASREngineChoice::Scribe, std::nullopt,
         s("SHADOW-PROBE take.wav: live=scribe *ms 3 words; shadow=local; sidecars in ") + dictations,
         s("take.shadow-parakeet.md"), s("shadow")},
        {"a shadow that fails", recording, ASREngineChoice::Local, std::nullopt,
         s("SHADOW-PROBE take.wav: live=parakeet *ms 2 words; shadow=scribe; sidecars in ") + dictations +
             s("\nSHADOW-PROBE take.wav: scribe failed on mic: the shadow engine returned nothing"),
         QString(), s("shadow-error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dictations).removeRecursively();
        QFile::remove(CaptureJournal::defaultURL());
        liveEngine = c.live;
        shadowScribe = c.scribeAnswer;
        if (c.live == ASREngineChoice::Scribe)
            cloud.enqueue(s("/v1/speech-to-text"), LoopbackHttpServer::Reply::json(R"({"text":"from the cloud","words":[]})"));

        const ProbeReport outcome = DictationProbes::shadow(c.audio, context());
        QString report = outcome.text;
        report.replace(QRegularExpression(s("\\d+ms")), s("*ms"));
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(outcome.measured, !c.sideFile.isEmpty());
        EXPECT_EQ(QDir(dictations).entryList(QDir::Files), c.sideFile.isEmpty() ? QStringList() : QStringList{c.sideFile});
        QStringList events;
        for (const QString& line : AtomicFile::readText(CaptureJournal::defaultURL()).value_or(QString()).split(u'\n')) {
            const QString event = QJsonDocument::fromJson(line.toUtf8()).object().value(s("event")).toString();
            if (event.startsWith(s("shadow"))) events << event;
        }
        EXPECT_EQ(events, QStringList{c.event});
    }
    ShadowCompare::setDictationEngines({});
}

}  // namespace
