#include "AIPane.h"
#include "CleanupEngineRow.h"
#include "EngineSwitch.h"
#include "KeyField.h"
#include "KeychainKeys.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"
#include "WindowPalette.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

struct PaneFixture {
    QTemporaryDir dir;
    Settings defaults = Settings::atFile(dir.filePath(s("defaults.ini")));
    MemorySecretStore store;
    KeychainKeys::StoreOverride storeOverride{store};
    SettingsFakes::Dictation dictation;
    SettingsFakes::CleanupServer server;
    SettingsFakes::LocalModels models;
    Env env;

    ~PaneFixture() { QThreadPool::globalInstance()->waitForDone(); }

    std::unique_ptr<AIPane> pane() {
        auto result = std::make_unique<AIPane>(AIPane::Services{&dictation, &server, &models, env, defaults, dir.filePath(s("config"))});
        result->resize(760, 900);
        result->show();
        return result;
    }
    void store4(const char* dictationASR, const char* callASR, const char* analysis, const char* cleanup) {
        defaults.set(s("dictationASR"), s(dictationASR));
        defaults.set(s("callASR"), s(callASR));
        defaults.set(s("analysisEngine"), s(analysis));
        defaults.set(s("cleanupEngine"), s(cleanup));
    }
};

QStringList keyFieldsOf(const AIPane& pane) {
    QStringList out;
    for (const KeyField* f : pane.section()->findChildren<KeyField*>())
        out << CloudProvider::rawValue(f->provider()) + s(": ") + f->findChild<SettingRow*>()->sub();
    return out;
}

SettingRow* rowTitled(const AIPane& pane, const QString& title) {
    for (SettingRow* r : pane.section()->findChildren<SettingRow*>())
        if (r->title() == title) return r;
    return nullptr;
}

TEST(AIPaneTest, SectionsFollowTheStoredStages) {
    struct Case {
        EngineMode::Value mode;
        const char* analysis;
        const char* callASR;
        const char* cleanup;
        AIPane::Sections expected;
    };
    using M = EngineMode;
    const QList<Case> cases{
        {M::Local, "ollama", "local", "llama", {M::Local, true, false, false, false, false}},
        {M::Byok, "openrouter", "scribe", "llama", {M::Byok, false, false, true, true, true}},
        {M::Custom, "openrouter", "local", "llama", {M::Custom, false, false, false, true, false}},
        {M::Custom, "ollama", "scribe", "llama", {M::Custom, true, false, true, false, false}},
        {M::Custom, "claudeCLI", "local", "openrouter", {M::Custom, false, true, false, true, false}},
        {M::Custom, "ollama", "whisper", "llama", {M::Custom, true, false, false, false, false}},
        {M::Cloud, "openrouter", "scribe", "openrouter", {M::Cloud, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        PaneFixture f;
        f.store4("parakeet", c.callASR, c.analysis, c.cleanup);
        EXPECT_EQ(AIPane::sections(c.mode, f.defaults), c.expected) << c.analysis << " " << c.callASR;
    }
}

TEST(AIPaneTest, AFreshInstallReadsLocal) {
    PaneFixture f;
    auto pane = f.pane();
    EXPECT_EQ(pane->mode(), EngineMode::Local);
    EXPECT_TRUE(pane->radio(EngineMode::Local)->isChecked());
    for (EngineMode::Value m : EngineMode::all)
        EXPECT_EQ(pane->description(m)->palette().color(QPalette::WindowText),
                  m == EngineMode::Local ? WindowPalette::ink() : WindowPalette::ink2());
    EXPECT_FALSE(pane->pinnedNotice()->isVisible());
    EXPECT_NE(pane->section()->findChild<CleanupEngineRow*>(), nullptr);
    EXPECT_TRUE(keyFieldsOf(*pane).isEmpty());
    EXPECT_EQ(pane->picks().value(s("callASR")), s("local"));
}

TEST(AIPaneTest, ChoosingByokWritesItsPresetAndShowsBothKeys) {
    // Clicked, or toggled as an assistive tool toggles a radio.
    for (const bool click : {true, false}) {
        PaneFixture f;
        auto pane = f.pane();
        if (click) pane->radio(EngineMode::Byok)->click();
        else pane->radio(EngineMode::Byok)->toggle();
        EXPECT_EQ(f.defaults.string(s("dictationASR")), s("scribe"));
        EXPECT_EQ(f.defaults.string(s("callASR")), s("scribe"));
        EXPECT_EQ(f.defaults.string(s("analysisEngine")), s("openrouter"));
        EXPECT_EQ(f.defaults.string(s("cleanupEngine")), s("llama"));
        EXPECT_FALSE(f.defaults.boolean(s("engineModeCustom"), true));
        EXPECT_EQ(pane->mode(), EngineMode::Byok);
        EXPECT_EQ(keyFieldsOf(*pane), (QStringList{s("elevenlabs: Used by Scribe transcription of dictations and calls"),
                                                   s("openrouter: Used by call analysis")}));
    }
}

TEST(AIPaneTest, CustomOnlySetsItsFlagAndCloudCannotBeChosen) {
    PaneFixture f;
    f.store4("parakeet", "local", "ollama", "llama");
    auto pane = f.pane();
    pane->radio(EngineMode::Custom)->click();
    EXPECT_TRUE(f.defaults.boolean(s("engineModeCustom"), false));
    EXPECT_EQ(f.defaults.string(s("callASR")), s("local"));
    EXPECT_EQ(pane->mode(), EngineMode::Custom);
    QAbstractButton* cloud = pane->radio(EngineMode::Cloud);
    EXPECT_FALSE(cloud->isEnabled());
    EXPECT_EQ(cloud->text(), s("Cloud (coming soon)"));
    EXPECT_EQ(cloud->toolTip(), s("Not available yet. ") + EngineMode::caption(EngineMode::Cloud) + s("."));
    pane->pick(EngineMode::Cloud);
    EXPECT_EQ(pane->mode(), EngineMode::Custom);
}

TEST(AIPaneTest, APinnedStageReadsCustomAndNamesItsVariable) {
    PaneFixture f;
    f.env.set(s("QUILLORY_CALL_ASR"), s("scribe"));
    auto pane = f.pane();
    EXPECT_EQ(pane->mode(), EngineMode::Custom);
    EXPECT_TRUE(pane->pinnedNotice()->isVisible());
    SettingRow* callRow = rowTitled(*pane, EngineSwitch::callASR().title);
    ASSERT_NE(callRow, nullptr);
    EXPECT_EQ(callRow->sub(), s("set by QUILLORY_CALL_ASR=scribe in the environment"));
    EXPECT_FALSE(callRow->control()->isEnabled());
    pane->radio(EngineMode::Local)->click();
    EXPECT_EQ(f.defaults.string(s("analysisEngine")), s("ollama"));
    EXPECT_EQ(pane->mode(), EngineMode::Custom);
    EXPECT_TRUE(pane->radio(EngineMode::Custom)->isChecked());
}

TEST(AIPaneTest, StageChoicesReshapeTheCustomSection) {
    PaneFixture f;
    f.store4("parakeet", "whisper", "openrouter", "llama");
    f.defaults.set(s("engineModeCustom"), true);
    auto pane = f.pane();
    // An unknown stored value shows as the fallback.
    auto* callPicker = qobject_cast<QComboBox*>(rowTitled(*pane, EngineSwitch::callASR().title)->control());
    EXPECT_EQ(callPicker->currentData().toString(), s("local"));
    EXPECT_EQ(keyFieldsOf(*pane), QStringList{s("openrouter: Used by cloud analysis and cloud cleanup")});

    auto* analysisPicker = qobject_cast<QComboBox*>(rowTitled(*pane, EngineSwitch::analysis().title)->control());
    const int claude = analysisPicker->findData(s("claudeCLI"));
    ASSERT_GE(claude, 0);
    analysisPicker->setCurrentIndex(claude);
    emit analysisPicker->activated(claude);
    EXPECT_EQ(f.defaults.string(s("analysisEngine")), s("claudeCLI"));
    EXPECT_NE(rowTitled(*pane, s("Claude Code CLI")), nullptr);
    EXPECT_TRUE(keyFieldsOf(*pane).isEmpty());
}

TEST(AIPaneTest, ACleanupChangeInLocalModeRederivesAtOnce) {
    PaneFixture f;
    auto pane = f.pane();
    ASSERT_EQ(pane->mode(), EngineMode::Local);
    auto* row = pane->section()->findChild<CleanupEngineRow*>();
    const int ollama = row->picker()->findData(s("ollama"));
    row->picker()->setCurrentIndex(ollama);
    emit row->picker()->activated(ollama);
    EXPECT_EQ(pane->mode(), EngineMode::Custom);
    EXPECT_NE(rowTitled(*pane, EngineSwitch::dictationASR().title), nullptr);
}

}  // namespace
