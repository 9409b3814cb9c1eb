#include "DictationPane.h"
#include "PrivatePulseServer.h"
#include "ProgramOnPath.h"
#include "PulseAudioServer.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A controller whose hot key comes on when armed, if the test allows it.
class HotkeyDictation : public DictationControlling {
public:
    bool hotkeyActive() const override { return active; }
    bool cleanupEnabled() const override { return cleanup; }
    void setCleanupEnabled(bool on) override {
        cleanup = on;
        emit changed();
    }
    void armHotkey(bool prompt) override {
        prompts.append(prompt);
        active = armWorks;
        emit changed();
    }
    bool active = false;
    bool armWorks = true;
    bool cleanup = true;
    QList<bool> prompts;
};

struct DictationPaneFixture {
    SettingsSandbox sandbox;
    QTemporaryDir library;
    QTemporaryDir config;
    HotkeyDictation dictation;

    std::unique_ptr<DictationPane> pane(Env env = Env(), std::optional<QString> keysReason = std::nullopt) {
        DesktopPermissions permissions;
        permissions.env = std::move(env);
        permissions.keysUnavailable = [keysReason] { return keysReason; };
        return std::make_unique<DictationPane>(
            DictationPane::Services{&dictation, permissions, sandbox.settings(), library.path(), config.path()});
    }
    void person(const QString& fileName, const QString& text) {
        QDir().mkpath(library.filePath(s("People")));
        QFile file(library.filePath(s("People/") + fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
};

TEST(DictationPaneTest, NamesCountEveryPageAndAliasWithoutASingular) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> pages;
        QString shown;
    };
    const QList<Case> cases{
        {"no People folder", {}, s("0 names")},
        {"one page without aliases", {{s("Ada Lovelace.md"), s("# Ada\n")}}, s("1 name")},
        {"two aliases", {{s("Grace Hopper.md"), s("---\naliases: [Amazing Grace, Grace]\n---\n# Grace\n")}}, s("3 names")},
        {"a page that is not a note", {{s("Alan Turing.md"), s("# Alan\n")}, {s("notes.txt"), s("x")}}, s("1 name")},
    };
    for (const Case& c : cases) {
        DictationPaneFixture f;
        for (const auto& [name, text] : c.pages) f.person(name, text);
        EXPECT_EQ(f.pane()->namesLabel()->text(), c.shown) << c.name;
    }
}

TEST(DictationPaneTest, PickersShowTheStoredValueAndWriteAtOnce) {
    DictationPaneFixture f;
    auto pane = f.pane();
    EXPECT_EQ(pane->modelPicker()->currentText(), s("parakeet v3 (default, fastest)"));
    EXPECT_EQ(pane->micPicker()->currentText(), s("Automatic (prefer built-in)"));

    // The note under the model speaks of the model the picker shows,
    // whatever put it there.
    const auto note = [&] {
        for (const QLabel* label : pane->findChildren<QLabel*>())
            if (label->isVisibleTo(pane.get()) && label->text().startsWith(s("Runs "))) return label->text();
        return QString();
    };
    EXPECT_TRUE(note().startsWith(s("Runs Parakeet v3 alone"))) << note().toStdString();

    pane->modelPicker()->setCurrentIndex(4);
    pane->modelPicker()->activated(4);
    EXPECT_EQ(f.sandbox.settings().string(s("dictationModel")), s("large-v3-v20240930_626MB"));
    EXPECT_TRUE(note().startsWith(s("Runs Whisper large-v3 turbo "))) << note().toStdString();
    pane->micPicker()->activated(1);
    EXPECT_EQ(f.sandbox.settings().string(s("dictationMicPolicy")), s("system"));

    // Changed elsewhere: the pane follows after one turn of the event loop.
    f.sandbox.settings().set(s("dictationModel"), s("parakeet-tdt-0.6b-v2-gated"));
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return pane->modelPicker()->currentText() == s("Parakeet v2 for English (gated, experimental)"); }));
    EXPECT_TRUE(note().startsWith(s("Runs Parakeet v3, then re-decodes through the English-only v2"))) << note().toStdString();
    f.sandbox.settings().set(s("dictationModel"), s("small"));
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return pane->modelPicker()->currentText() == s("small"); }));
    EXPECT_TRUE(note().startsWith(s("Runs Whisper small "))) << note().toStdString();
    // A pinned model in the environment is not the pane's business.
    qputenv("QUILLORY_DICTATION_MODEL", "base");
    EXPECT_EQ(f.pane()->modelPicker()->currentText(), s("small"));
    qunsetenv("QUILLORY_DICTATION_MODEL");
}

// The note under the model says it runs only where a speech server can be
// had for it: the default Parakeet v3 with none set up says what it needs,
// and so does a Whisper model without whisper-server; set up, it says no more.
TEST(DictationPaneTest, TheModelNoteSaysWhenTheModelCannotRunHere) {
    const QString parakeetMissing = s("No Parakeet speech server is set up on this computer");
    const QString whisperMissing = s("No speech server program is installed");
    struct Case {
        const char* name;
        const char* tag;
        bool whisperServer;
        const char* setting;  // a server program set for it, or none
        QString missing;      // the sentence that ends the note, or none
    };
    const QList<Case> cases{
        {"Parakeet v3, no server", "parakeet-tdt-0.6b-v3", true, nullptr, parakeetMissing},
        {"the gated v2, no server", "parakeet-tdt-0.6b-v2-gated", true, nullptr, parakeetMissing},
        {"Parakeet v3 with its server program", "parakeet-tdt-0.6b-v3", false, "speechServers/parakeet-tdt-0.6b-v3/program", {}},
        {"Whisper without whisper-server", "large-v3-v20240930_626MB", false, nullptr, whisperMissing},
        {"Whisper with whisper-server", "large-v3-v20240930_626MB", true, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationPaneFixture f;
        ProgramOnPath path(c.whisperServer ? s("whisper-server") : QString(), s("/bin/true"));
        f.sandbox.settings().set(s("dictationModel"), s(c.tag));
        if (c.setting) f.sandbox.settings().set(s(c.setting), s("/bin/true"));
        auto pane = f.pane();
        const auto note = [&] {
            for (const QLabel* label : pane->findChildren<QLabel*>())
                if (label->isVisibleTo(pane.get()) && label->text().startsWith(s("Runs "))) return label->text();
            return QString();
        };
        // The check runs off the window's thread: its answer comes, or not.
        SettingsFakes::waitFor([&] { return note().contains(s(" No ")); }, c.missing.isEmpty() ? 500 : 10000);
        if (c.missing.isEmpty()) {
            EXPECT_FALSE(note().contains(s(" No "))) << note().toStdString();
        } else {
            EXPECT_TRUE(note().contains(s(". ") + c.missing)) << note().toStdString();
        }
        EXPECT_TRUE(note().startsWith(DictationPane::modelNote(s(c.tag)))) << note().toStdString();
    }
}

TEST(DictationPaneTest, CleanupSwitchFollowsTheControllerBothWays) {
    DictationPaneFixture f;
    auto pane = f.pane();
    EXPECT_TRUE(pane->cleanupSwitch()->isChecked());
    pane->cleanupSwitch()->click();
    EXPECT_FALSE(f.dictation.cleanup);
    f.dictation.setCleanupEnabled(true);  // the menu or the cleanup engine row
    EXPECT_TRUE(pane->cleanupSwitch()->isChecked());
}

TEST(DictationPaneTest, HotkeyRowShowsActiveTheButtonOrWhyNot) {
    struct Case {
        const char* name;
        bool active;
        bool armWorks;
        bool wayland;
        std::optional<QString> reason;
        bool button;
        QString state;  // after pressing the button when there is one
    };
    const QString why = s("this is a Wayland session; global keys need X11");
    const QList<Case> cases{
        {"armed", true, true, false, std::nullopt, false, s("Active")},
        {"X11, armed by the button", false, true, false, std::nullopt, true, s("Active")},
        {"X11, arming fails: the button stays", false, false, false, std::nullopt, true, QString()},
        {"Wayland: the reason, no button", false, true, true, why, false, why},
        {"Wayland session with a working X display", false, true, true, std::nullopt, true, s("Active")},
    };
    for (const Case& c : cases) {
        DictationPaneFixture f;
        f.dictation.active = c.active;
        f.dictation.armWorks = c.armWorks;
        Env env;
        if (c.wayland) env.set(s("WAYLAND_DISPLAY"), s("wayland-0"));
        auto pane = f.pane(env, c.reason);
        EXPECT_EQ(!pane->enableButton()->isHidden(), c.button) << c.name;
        if (c.button) {
            pane->enableButton()->click();
            EXPECT_EQ(f.dictation.prompts, QList<bool>{true}) << c.name;
        }
        EXPECT_EQ(pane->hotkeyState()->isHidden() ? QString() : pane->hotkeyState()->text(), c.state) << c.name;
        EXPECT_EQ(!pane->enableButton()->isHidden(), c.button && c.state.isEmpty()) << c.name;
    }
}

}  // namespace

namespace {

TEST(DesktopPermissionsTest, AMicrophoneIsAListedSourceThatIsNoMonitor) {
    PrivatePulseServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    PulseAudioServer server;
    using std::chrono::milliseconds;
    EXPECT_TRUE(DesktopPermissions::listsMicrophone(server, milliseconds(10000)));
    EXPECT_TRUE(DesktopPermissions::listsOutputMonitor(server, milliseconds(10000)));

    // Only the sinks' monitors left.
    QString modules;
    ASSERT_TRUE(pulse.pactl({s("list"), s("short"), s("modules")}, &modules));
    for (const QString& line : modules.split(u'\n')) {
        if (line.contains(s("module-remap-source"))) {
            ASSERT_TRUE(pulse.pactl({s("unload-module"), line.section(u'\t', 0, 0)}));
        }
    }
    EXPECT_FALSE(DesktopPermissions::listsMicrophone(server, milliseconds(10000)));
    EXPECT_TRUE(DesktopPermissions::listsOutputMonitor(server, milliseconds(10000)));

    // No server answering is no microphone either, nor system audio.
    pulse.stop();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return !server.isConnected(); }));
    EXPECT_FALSE(DesktopPermissions::listsMicrophone(server, milliseconds(200)));
    EXPECT_FALSE(DesktopPermissions::listsOutputMonitor(server, milliseconds(200)));
}

}  // namespace
