#include "JournalFile.h"
#include "DictationTranscriber.h"
#include "LoopbackHttpServer.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>

namespace {

const QString v3Tag = s("parakeet-tdt-0.6b-v3");
const QString gatedTag = s("parakeet-tdt-0.6b-v2-gated");
const QString whisperTag = s("openai_whisper-small");

class DictationTranscriberTest : public ::testing::Test {
protected:
    DictationTranscriber::Engines engines() {
        DictationTranscriber::Engines e;
        e.loadParakeet = [this](AsrWarmUpLane lane) -> DictationTranscriber::Decode {
            ++parakeetLoads;
            if (lane == AsrWarmUpLane::v2 && v2Missing) throw QuilloryError(s("v2 model missing"));
            const QString text = lane == AsrWarmUpLane::v3 ? s("hello from v three") : s("Hello from v2.");
            return [text](std::span<const float>, std::stop_token) { return text; };
        };
        e.loadWhisper = [this](const QString& tag) -> DictationTranscriber::Decode {
            ++whisperLoads;
            if (whisperFails) throw QuilloryError(s("whisper load failed"));
            return [tag](std::span<const float>, std::stop_token) { return s("  whisper %1 \n").arg(tag); };
        };
        e.scribe.baseURL = server.url(s("/v1")).toString();
        e.scribe.key = [] { return std::optional<QString>(s("sk-x")); };
        e.makeIdentifier = [] {
            return AsrGate::Identify([](const QString&) {
                return TextLanguageReading{s("en"), TextLanguageReliability::confident, false};
            });
        };
        e.journal = journal.writer();
        return e;
    }
    QString journalPath() const { return journal.path; }
    QList<QJsonObject> rows() const { return journal.rows(); }

    TempHome home;
    JournalFile journal{home.path() + "/journal.jsonl"};
    LoopbackHttpServer server;
    std::atomic<int> parakeetLoads{0};
    std::atomic<int> whisperLoads{0};
    bool v2Missing = false;
    bool whisperFails = false;
    const std::vector<float> twoSeconds = std::vector<float>(32000, 0.0f);
    const std::vector<float> halfSecond = std::vector<float>(8000, 0.0f);
};

TEST_F(DictationTranscriberTest, TheTimeLimitFollowsWhatIsKnownLoaded) {
    struct Step {
        QString tag;
        std::vector<float> samples;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool preloadBoth;
        bool failWhisper;
        QString next;
        double limit;
    };
    const std::vector<float> two(32000, 0.0f), half(8000, 0.0f);
    const Case cases[] = {
        {"first dictation", {}, false, false, gatedTag, 900},
        {"after a preload alone", {}, true, false, gatedTag, 900},
        {"after a gated dictation that loaded v2", {{gatedTag, two}}, false, false, gatedTag, 120},
        {"after a short gated dictation (v2 never loaded)", {{gatedTag, half}}, false, false, gatedTag, 900},
        {"after a preload and a short gated dictation", {{gatedTag, half}}, true, false, gatedTag, 120},
        {"the v3 tag after a v3 dictation", {{v3Tag, two}}, false, false, v3Tag, 120},
        {"the owner switched the tag", {{gatedTag, two}}, false, false, v3Tag, 900},
        {"Whisper after Whisper", {{whisperTag, two}}, false, false, whisperTag, 120},
        {"after a failed Whisper load", {{whisperTag, two}}, false, true, whisperTag, 900},
        {"gated after Whisper dropped the lanes", {{gatedTag, two}, {whisperTag, two}}, false, false, gatedTag, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        whisperFails = c.failWhisper;
        DictationTranscriber transcriber(engines());
        if (c.preloadBoth) transcriber.preloadParakeetLanes(gatedTag, [](AsrWarmUpLane) { return true; });
        for (const Step& step : c.steps)
            thrownText([&] { transcriber.transcribe(step.samples, step.tag, ASREngineChoice::Local); });
        EXPECT_EQ(transcriber.timeLimitSeconds(c.next), c.limit);
    }
}

TEST_F(DictationTranscriberTest, EnginesAndGateDecisions) {
    struct Case {
        const char* name;
        QString tag;
        bool half;
        DictationTranscription result;
    };
    const Case cases[] = {
        {"v3 alone, no gate", v3Tag, false, {s("hello from v three"), s("parakeet"), std::nullopt}},
        {"gated, English: v2", gatedTag, false, {s("Hello from v2."), s("parakeet"), s("v2")}},
        {"gated, short", gatedTag, true, {s("hello from v three"), s("parakeet"), s("v3-short")}},
        {"Whisper, trimmed, no gate", whisperTag, false, {s("whisper openai_whisper-small"), s("whisper"), std::nullopt}},
    };
    DictationTranscriber transcriber(engines());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriber.transcribeReportingEngine(c.half ? halfSecond : twoSeconds, c.tag, ASREngineChoice::Local),
                  c.result);
    }
    // Parakeet lanes were made once and dropped only by the Whisper tag.
    EXPECT_EQ(parakeetLoads.load(), 2);
    EXPECT_TRUE(transcriber.loadedLanesToWarm(gatedTag).empty());
}

TEST_F(DictationTranscriberTest, TheEntryReadsTheTagAndRunsUnderTheLimit) {
    SettingsSandbox sandbox;
    sandbox.settings().set(s("dictationModel"), gatedTag);
    DictationTranscriber transcriber(engines());
    EXPECT_EQ(transcriber.transcribeReportingEngine(twoSeconds, ASREngineChoice::Local),
              (DictationTranscription{s("Hello from v2."), s("parakeet"), s("v2")}));
    EXPECT_EQ(transcriber.loadedTagMirror(), gatedTag);
    EXPECT_EQ(transcriber.timeLimitSeconds(gatedTag), 120);
    v2Missing = true;
    DictationTranscriber failing(engines());
    EXPECT_EQ(thrownText([&] { failing.transcribe(twoSeconds, ASREngineChoice::Local); }), s("v2 model missing"));
}

TEST_F(DictationTranscriberTest, AFailedV2LoadFailsTheGatedDictation) {
    v2Missing = true;
    DictationTranscriber transcriber(engines());
    EXPECT_EQ(thrownText([&] { transcriber.transcribe(twoSeconds, gatedTag, ASREngineChoice::Local); }),
              s("v2 model missing"));
    EXPECT_FALSE(transcriber.loadedTagMirror());
    EXPECT_EQ(transcriber.timeLimitSeconds(gatedTag), 900);
}

TEST_F(DictationTranscriberTest, CloudFirstThenTheMachine) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        DictationTranscription result;
        QJsonObject row;
    };
    const Case cases[] = {
        {"a blank answer", LoopbackHttpServer::Reply::json(R"({"text":"  \n"})"),
         {s("hello from v three"), s("parakeet"), std::nullopt},
         {{"event", "cloud-error"}, {"stage", "dictation-asr"}, {"provider", "elevenlabs"}, {"status", 0},
          {"message", "empty transcript"}}},
        {"a 401", LoopbackHttpServer::Reply::json(R"({"detail":{"status":"invalid_api_key","message":"bad"}})", 401),
         {s("hello from v three"), s("parakeet"), std::nullopt},
         {{"event", "cloud-error"}, {"status", 401}, {"message", "invalid_api_key: bad"}}},
        {"a success", LoopbackHttpServer::Reply::json(R"({"text":" Cześć. "})"), {u(u"Cześć."), s("scribe"), std::nullopt},
         {{"event", "cloud-call"}, {"stage", "dictation-asr"}, {"provider", "elevenlabs"}, {"model", "scribe_v2"},
          {"audioSeconds", 180}, {"usd", 0.011}}},
    };
    const std::vector<float> threeMinutes(static_cast<size_t>(16000) * 180, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        server.enqueue(c.reply);
        DictationTranscriber transcriber(engines());
        const bool paid = c.result.engine == s("scribe");
        EXPECT_EQ(transcriber.transcribeReportingEngine(paid ? threeMinutes : twoSeconds, v3Tag, ASREngineChoice::Scribe),
                  c.result);
        const auto written = rows();
        ASSERT_EQ(written.size(), 1);
        for (auto it = c.row.begin(); it != c.row.end(); ++it)
            EXPECT_EQ(written[0].value(it.key()), it.value()) << it.key().toStdString();
        // A cloud answer leaves the local state alone.
        EXPECT_EQ(transcriber.loadedTagMirror().has_value(), !paid);
    }
}

TEST_F(DictationTranscriberTest, Preloading) {
    DictationTranscriber transcriber(engines());
    EXPECT_TRUE(transcriber.preloadParakeetLanes(whisperTag, [](AsrWarmUpLane) { return true; }).empty());
    EXPECT_TRUE(transcriber.loadedLanesToWarm(v3Tag).empty());
    EXPECT_EQ(parakeetLoads.load(), 0);

    const auto onlyV3 = transcriber.preloadParakeetLanes(gatedTag, [](AsrWarmUpLane l) { return l == AsrWarmUpLane::v3; });
    ASSERT_EQ(onlyV3.size(), 1u);
    EXPECT_EQ(onlyV3[0].lane, AsrWarmUpLane::v3);
    EXPECT_FALSE(transcriber.parakeetV2Loaded());

    const auto rest = transcriber.preloadParakeetLanes(gatedTag, [](AsrWarmUpLane) { return true; });
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].lane, AsrWarmUpLane::v2);
    EXPECT_TRUE(transcriber.parakeetV2Loaded());
    EXPECT_TRUE(transcriber.preloadParakeetLanes(gatedTag, [](AsrWarmUpLane) { return true; }).empty());
    EXPECT_EQ(transcriber.loadedLanesToWarm(v3Tag).size(), 1u);
    EXPECT_EQ(transcriber.loadedLanesToWarm(gatedTag).size(), 2u);
    EXPECT_FALSE(transcriber.loadedTagMirror());
}

TEST(DictationTranscriberTag, FromEnvironmentThenDefaults) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    EXPECT_EQ(DictationTranscriber::modelTag(defaults, Env()), v3Tag);
    defaults.set(s("dictationModel"), whisperTag);
    EXPECT_EQ(DictationTranscriber::modelTag(defaults, Env({{s("QUILLORY_DICTATION_MODEL"), QString()}})), whisperTag);
    EXPECT_EQ(DictationTranscriber::modelTag(defaults, Env({{s("QUILLORY_DICTATION_MODEL"), gatedTag}})), gatedTag);
    EXPECT_EQ(DictationTranscriber::engine(gatedTag), DictationEngine::parakeet);
    EXPECT_EQ(DictationTranscriber::engine(s("Parakeet-tdt-0.6b-v3")), DictationEngine::whisper);
    EXPECT_TRUE(DictationTranscriber::gated(gatedTag));
    EXPECT_FALSE(DictationTranscriber::gated(v3Tag));
}

}  // namespace
