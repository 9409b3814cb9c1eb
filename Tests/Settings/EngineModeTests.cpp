#include "EngineMode.h"
#include "EngineSwitch.h"
#include "KeyStatus.h"
#include "SettingsSandbox.h"

#include <gtest/gtest.h>

namespace {

using Stored = QHash<QString, QVariant>;

class EngineModeTest : public ::testing::Test {
protected:
    void store(const Stored& values) {
        for (auto it = values.begin(); it != values.end(); ++it) defaults.set(it.key(), it.value());
    }
    SettingsSandbox sandbox;
    Settings defaults = sandbox.settings();
};

TEST_F(EngineModeTest, SwitchesInOrder) {
    QStringList keys;
    for (const EngineSwitch& s : EngineSwitch::stages()) keys << s.defaultsKey + "|" + s.envKey + "|" + s.fallback;
    EXPECT_EQ(keys, (QStringList{"dictationASR|QUILLORY_DICTATION_ASR|parakeet", "callASR|QUILLORY_CALL_ASR|local",
                                 "analysisEngine|QUILLORY_ANALYSIS_ENGINE|ollama",
                                 "cleanupEngine|QUILLORY_CLEANUP_ENGINE|llama"}));
    ASSERT_EQ(EngineSwitch::customPickers().size(), 3);
    EXPECT_EQ(EngineSwitch::customPickers().last().id(), "analysisEngine");
    QStringList cleanup;
    for (const EngineSwitch::Option& o : EngineSwitch::cleanup().options) cleanup << o.value;
    EXPECT_EQ(cleanup, (QStringList{"llama", "ollama", "openrouter", "off"}));
    QStringList analysis;
    for (const EngineSwitch::Option& o : EngineSwitch::analysis().options) analysis << o.value;
    EXPECT_EQ(analysis, (QStringList{"ollama", "openrouter", "claudeCLI"}));
}

TEST_F(EngineModeTest, SelectionShowsOnlyTheSwitchsOwnOptions) {
    struct Case {
        const EngineSwitch& stage;
        std::optional<QString> stored;
        QString shown;
    };
    const Case cases[] = {
        {EngineSwitch::dictationASR(), std::nullopt, "parakeet"},
        {EngineSwitch::dictationASR(), "scribe", "scribe"},
        {EngineSwitch::dictationASR(), "local", "parakeet"},  // a stage accepts it, the switch has no such option
        {EngineSwitch::callASR(), "whisper", "local"},
        {EngineSwitch::callASR(), "", "local"},
        {EngineSwitch::analysis(), "claudeCLI", "claudeCLI"},
        {EngineSwitch::analysis(), "claude", "ollama"},
        {EngineSwitch::cleanup(), "off", "off"},
        {EngineSwitch::cleanup(), "Off", "llama"},
    };
    for (const Case& c : cases) {
        if (c.stored) {
            defaults.set(c.stage.defaultsKey, *c.stored);
        } else {
            defaults.remove(c.stage.defaultsKey);
        }
        EXPECT_EQ(c.stage.selection(defaults), c.shown) << c.stored.value_or("<absent>").toStdString();
    }
}

TEST_F(EngineModeTest, OverrideNoticeShowsForAnyNonEmptyValue) {
    const EngineSwitch& cleanup = EngineSwitch::cleanup();
    EXPECT_EQ(cleanup.overrideNotice(Env({{"QUILLORY_CLEANUP_ENGINE", "off"}})),
              "set by QUILLORY_CLEANUP_ENGINE=off in the environment");
    // Not a value the stage accepts, so it pins nothing, yet the owner is told it is there.
    EXPECT_EQ(cleanup.overrideNotice(Env({{"QUILLORY_CLEANUP_ENGINE", "bogus"}})),
              "set by QUILLORY_CLEANUP_ENGINE=bogus in the environment");
    EXPECT_EQ(cleanup.overrideNotice(Env({{"QUILLORY_CLEANUP_ENGINE", ""}})), std::nullopt);
    EXPECT_EQ(cleanup.overrideNotice(Env()), std::nullopt);
}

TEST_F(EngineModeTest, Derive) {
    struct Case {
        const char* name;
        QHash<QString, QString> env;
        Stored stored;
        EngineMode::Value expected;
    };
    const Stored localValues{{"dictationASR", "parakeet"}, {"callASR", "local"}, {"analysisEngine", "ollama"},
                             {"cleanupEngine", "llama"}};
    const Stored byokValues{{"dictationASR", "scribe"}, {"callASR", "scribe"}, {"analysisEngine", "openrouter"},
                            {"cleanupEngine", "llama"}};
    Stored localButCustom = localValues;
    localButCustom.insert("engineModeCustom", true);
    Stored byokCleanupOff = byokValues;
    byokCleanupOff.insert("cleanupEngine", "off");
    const Case cases[] = {
        {"nothing stored", {}, {}, EngineMode::Local},
        {"local preset", {}, localValues, EngineMode::Local},
        {"local preset with the custom flag", {}, localButCustom, EngineMode::Custom},
        {"byok preset", {}, byokValues, EngineMode::Byok},
        {"byok but cleanup off", {}, byokCleanupOff, EngineMode::Custom},
        {"variable pins a stage", {{"QUILLORY_CLEANUP_ENGINE", "off"}}, localValues, EngineMode::Custom},
        {"unrecognised variable still counts", {{"QUILLORY_CALL_ASR", "bogus"}}, byokValues, EngineMode::Custom},
        {"empty variable is no override", {{"QUILLORY_CLEANUP_ENGINE", ""}}, byokValues, EngineMode::Byok},
        {"values outside the options fall back", {}, {{"dictationASR", "local"}, {"callASR", "whisper"}},
         EngineMode::Local},
    };
    for (const Case& c : cases) {
        SettingsSandbox fresh;
        const Settings settings = fresh.settings();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it) settings.set(it.key(), it.value());
        EXPECT_EQ(EngineMode::derive(Env(c.env), settings), c.expected) << c.name;
    }
}

TEST_F(EngineModeTest, ApplyThenDerive) {
    store({{"cleanupEngine", "off"}});
    EngineMode::apply(EngineMode::Byok, defaults);
    EXPECT_EQ(EngineMode::derive(Env(), defaults), EngineMode::Byok);
    EXPECT_EQ(EngineMode::storedValues(defaults), EngineMode::preset(EngineMode::Byok));

    EngineMode::apply(EngineMode::Custom, defaults);
    EXPECT_TRUE(EngineMode::customFlag(defaults));
    EXPECT_EQ(EngineMode::storedValues(defaults), EngineMode::preset(EngineMode::Byok)) << "custom keeps the stages";
    EXPECT_EQ(EngineMode::derive(Env(), defaults), EngineMode::Custom);

    EngineMode::apply(EngineMode::Cloud, defaults);
    EXPECT_TRUE(EngineMode::customFlag(defaults)) << "cloud changes nothing";
    EXPECT_EQ(EngineMode::derive(Env(), defaults), EngineMode::Custom);

    EngineMode::apply(EngineMode::Local, defaults);
    EXPECT_FALSE(EngineMode::customFlag(defaults));
    EXPECT_EQ(defaults.string("dictationASR"), "parakeet");
    EXPECT_EQ(EngineMode::derive(Env(), defaults), EngineMode::Local);
}

TEST_F(EngineModeTest, ModeTexts) {
    QStringList radios;
    for (const EngineMode::Value mode : EngineMode::all) radios << EngineMode::radioLabel(mode);
    EXPECT_EQ(radios, (QStringList{"Local", "Cloud (coming soon)", "BYOK", "Custom"}));
    EXPECT_EQ(EngineMode::preset(EngineMode::Cloud), std::nullopt);
    EXPECT_EQ(EngineMode::preset(EngineMode::Custom), std::nullopt);
    EXPECT_EQ(EngineMode::fromRawValue("byok"), EngineMode::Byok);
    EXPECT_EQ(EngineMode::fromRawValue("BYOK"), std::nullopt);
}

TEST(KeyStatus, Resolve) {
    const std::tuple<std::optional<int>, bool, KeyStatus> cases[] = {
        {42, false, KeyStatus::stored(42)},   {0, false, KeyStatus::missing()},
        {std::nullopt, false, KeyStatus::missing()}, {-1, false, KeyStatus::missing()},
        {42, true, KeyStatus::stale()},       {std::nullopt, true, KeyStatus::stale()},
    };
    for (const auto& [bytes, timedOut, expected] : cases) EXPECT_EQ(KeyStatus::resolve(bytes, timedOut), expected);
    EXPECT_EQ(KeyStatus::stored(4).label(), "stored");
    EXPECT_TRUE(KeyStatus::stored(4).symbol());
    EXPECT_EQ(KeyStatus::missing().label(), "not stored");
    EXPECT_EQ(KeyStatus::checking().label(), "checking...");
    EXPECT_FALSE(KeyStatus::stale().symbol());
}

}  // namespace
