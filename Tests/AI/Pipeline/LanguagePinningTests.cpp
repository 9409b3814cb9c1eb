#include "CallPipeline.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

TEST(LanguagePinning, PickLanguageNeedsAClearWinner) {
    const auto v = [](const char* code) { return code ? std::optional<QString>(s(code)) : std::nullopt; };
    const struct {
        std::vector<std::optional<QString>> votes;
        std::optional<QString> language;
    } cases[] = {
        {{v("en"), v(nullptr), v(nullptr)}, s("en")},
        {{v("en"), v("de"), v(nullptr)}, std::nullopt},
        {{v("pl"), v("pl"), v("en")}, s("pl")},
        {{v("en"), v("de"), v("fr")}, std::nullopt},
        {{v("de"), v("de"), v("de")}, s("de")},
        {{v(nullptr), v(nullptr), v(nullptr)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::pickLanguage(c.votes), c.language);
}

TEST(LanguagePinning, RedecodeOnlyMixedWindowsWithAMajority) {
    const struct {
        QStringList languages;
        std::optional<QString> language;
    } cases[] = {
        {{s("en"), s("de"), s("de")}, s("de")},
        {{s("en"), s("de")}, std::nullopt},
        {{s("en"), s("en")}, std::nullopt},
        {{s(""), s("de")}, std::nullopt},
        {{s("en"), s("de"), s("fr"), s("de")}, std::nullopt},  // 2 of 4 is no majority
        {{s("de"), s("de"), s(""), s("en")}, s("de")},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::redecodeLanguage(c.languages), c.language) << c.languages.join(s(",")).toStdString();
}

TEST(LanguagePinning, EnvironmentAndSmallRules) {
    Env none, empty, set;
    empty.set(s("QUILLORY_CALL_MODEL"), s(""));
    set.set(s("QUILLORY_CALL_MODEL"), s("small"));
    EXPECT_EQ(CallPipeline::asrModel(none), s("large-v3_947MB"));
    EXPECT_EQ(CallPipeline::asrModel(empty), s(""));
    EXPECT_EQ(CallPipeline::asrModel(set), s("small"));
    Env engine;
    engine.set(s("QUILLORY_CALL_ENGINE"), s(""));
    EXPECT_EQ(CallPipeline::engineOverride(engine), s(""));
    EXPECT_FALSE(CallPipeline::engineOverride(none));

    EXPECT_FALSE(CallPipeline::channelAlive({}));
    EXPECT_FALSE(CallPipeline::channelAlive({0.001f, -0.001f}));
    EXPECT_TRUE(CallPipeline::channelAlive({0, -0.0011f}));

    using A = CallPipeline::Attribution;
    EXPECT_EQ(CallPipeline::attribution(false, true), A::diarized);
    EXPECT_EQ(CallPipeline::attribution(true, true), A::reference);
    EXPECT_EQ(CallPipeline::attribution(true, false), A::clean);

    const auto options = CallPipeline::channelOptions(std::nullopt);
    EXPECT_FALSE(options.language);
    EXPECT_EQ(options.chunking, WhisperRecognizer::Chunking::VoiceActivity);
    EXPECT_EQ(CallPipeline::channelOptions(s("pl")).language, s("pl"));
    EXPECT_GT(CallPipeline::decodeTimeLimit(3600), CallPipeline::decodeTimeLimit(60));
}

}  // namespace
