#include "FakeModelHub.h"
#include "OnboardingWindow.h"
#include "QuilloryConfig.h"
#include "SpeechModelFetch.h"
#include "SpeechServerConfig.h"
#include "SettingsFakes.h"
#include "SettingsSandbox.h"
#include "SettingsShots.h"
#include "TextLiterals.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <stdexcept>

namespace {

class OnboardingDictation : public DictationControlling {
public:
    bool hotkeyActive() const override { return active; }
    bool cleanupEnabled() const override { return true; }
    void setCleanupEnabled(bool) override {}
    void armHotkey(bool prompt) override {
        prompts.append(prompt);
        active = true;
    }
    bool active = false;
    QList<bool> prompts;
};

struct OnboardingFixture {
    SettingsSandbox sandbox;
    OnboardingDictation dictation;
    SettingsShots::HeldModel model;
    bool mic = false;
    bool output = true;
    bool server = true;
    std::optional<QString> keysReason = s("the X server lacks XTest");
    int soundSettingsOpened = 0;
    bool soundSettingsProgram = true;
    Env env;
    std::function<void(const std::function<void(qint64, qint64)>&)> fetch;

    ~OnboardingFixture() {
        model.release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<OnboardingWindow> window() {
        DesktopPermissions permissions;
        permissions.microphone = [this] { return mic; };
        permissions.systemAudio = [this] { return output; };
        permissions.keysUnavailable = [this] { return keysReason; };
        permissions.openSoundSettings = [this] {
            if (soundSettingsProgram) ++soundSettingsOpened;
            return soundSettingsProgram;
        };
        permissions.env = env;
        OnboardingWindow::Services services{&dictation, permissions, sandbox.settings(), env, [this] { model.prepare(); },
                                            [] { return false; }, {}, [this] { return server; }, fetch};
        auto w = std::make_unique<OnboardingWindow>(services);
        w->show();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->isVisible(); }));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();  // the microphone answer
        return w;
    }
};

QStringList onboardingTexts(const QWidget* view) {
    QStringList texts;
    for (const QLabel* label : view->findChildren<QLabel*>())
        if (label->isVisibleTo(view) && !label->text().isEmpty()) texts << label->text();
    for (const QPushButton* button : view->findChildren<QPushButton*>())
        if (button->isVisibleTo(view)) texts << button->text();
    return texts;
}

void pressReturn(QWidget* window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
}

TEST(OnboardingWindowTest, FourPressesOfReturnOrTheMainButtonFinishWithNothingGranted) {
    for (const bool keyboard : {false, true}) {
        OnboardingFixture f;
        auto w = f.window();
        QList<bool> backShown;
        QStringList labels;
        for (int press = 0; press < 4; ++press) {
            backShown << !w->backButton()->isHidden();
            labels << w->mainButton()->text();
            if (keyboard) pressReturn(w.get());
            else w->mainButton()->click();
        }
        EXPECT_EQ(backShown, (QList<bool>{false, true, true, true}));
        EXPECT_EQ(labels, (QStringList{s("Continue"), s("Continue"), s("Continue"), s("Start using Quillory")}));
        EXPECT_TRUE(f.sandbox.settings().boolean(s("onboardingDone"), false)) << keyboard;
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(f.model.calls, 0);
    }
}

TEST(OnboardingWindowTest, BackStepsDownAndClosingDoesNotStoreDone) {
    OnboardingFixture f;
    auto w = f.window();
    w->mainButton()->click();
    w->mainButton()->click();
    w->backButton()->click();
    EXPECT_EQ(w->step(), OnboardingWindow::Permissions);
    w->close();
    EXPECT_FALSE(f.sandbox.settings().contains(s("onboardingDone")));
}

QPushButton* allowButton(const OnboardingWindow& w, const QString& name) {
    for (QPushButton* b : w.stepView()->findChildren<QPushButton*>())
        if (b->accessibleName() == s("Allow ") + name) return b;
    return nullptr;
}

TEST(OnboardingWindowTest, PermissionRowsAllowAndRecheck) {
    OnboardingFixture f;
    f.keysReason.reset();
    f.dictation.active = true;
    auto w = f.window();
    w->showStep(OnboardingWindow::Permissions);
    auto allow = [&](const QString& name) { return allowButton(*w, name); };
    // Rows that were found in place have no button; the missing microphone has.
    EXPECT_EQ(allow(s("System audio")), nullptr);
    EXPECT_EQ(allow(s("Accessibility")), nullptr);
    ASSERT_NE(allow(s("Microphone")), nullptr);

    // Still no microphone: the sound settings open, the button stays.
    allow(s("Microphone"))->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return f.soundSettingsOpened == 1; }));
    EXPECT_NE(allow(s("Microphone")), nullptr);
    // Plugged in since: the recheck turns the row granted, nothing opens.
    f.mic = true;
    allow(s("Microphone"))->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->micGranted(); }));
    EXPECT_EQ(allow(s("Microphone")), nullptr);
    EXPECT_EQ(f.soundSettingsOpened, 1);

    EXPECT_TRUE(w->axGranted());
}

// "Allow" that finds no microphone says what to do instead: switch one on in
// the sound settings it opened, or, with no such program, plug one in or
// install one; once there is a microphone, the row says no more.
TEST(OnboardingWindowTest, AllowWithoutAMicrophoneSaysWhatToDo) {
    struct Case {
        const char* name;
        bool program;
        QString said;
    };
    const QList<Case> cases{
        {"sound settings opened", true, OnboardingWindow::soundHint(true, true)},
        {"no sound settings program", false, OnboardingWindow::soundHint(true, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingFixture f;
        f.soundSettingsProgram = c.program;
        auto w = f.window();
        w->showStep(OnboardingWindow::Permissions);
        EXPECT_FALSE(onboardingTexts(w->stepView()).join(u'|').contains(s("No microphone found")));
        allowButton(*w, s("Microphone"))->click();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).join(u'|').contains(c.said); }))
            << onboardingTexts(w->stepView()).join(u'|').toStdString();
        EXPECT_TRUE(c.said.contains(c.program ? s("sound settings that just opened") : s("install pavucontrol")));
        EXPECT_EQ(f.soundSettingsOpened, c.program ? 1 : 0);
        // The speakers' row is met: it says nothing of it.
        EXPECT_FALSE(onboardingTexts(w->stepView()).join(u'|').contains(OnboardingWindow::soundHint(false, c.program)));
        f.mic = true;
        allowButton(*w, s("Microphone"))->click();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->micGranted(); }));
        EXPECT_FALSE(onboardingTexts(w->stepView()).join(u'|').contains(s("No microphone found")));
    }
}

// Each row shows what its own check found; a row not met keeps its button,
// and pressing it rechecks.
TEST(OnboardingWindowTest, EachRowShowsWhatItChecked) {
    // The keys: granted only when the session allows them and the key tap
    // has the hot key.
    struct Keys {
        const char* name;
        std::optional<QString> reason;
        bool active;
        bool granted;
    };
    for (const Keys& c : {Keys{"working", std::nullopt, true, true}, Keys{"possible, not switched on", std::nullopt, false, false},
                          Keys{"no X display", s("cannot open the X display"), false, false}}) {
        SCOPED_TRACE(c.name);
        OnboardingFixture f;
        f.mic = true;
        f.keysReason = c.reason;
        f.dictation.active = c.active;
        auto w = f.window();
        w->showStep(OnboardingWindow::Permissions);
        EXPECT_EQ(w->axGranted(), c.granted);
        EXPECT_EQ(allowButton(*w, s("Accessibility")) == nullptr, c.granted);
        // Where the row was shown as met, the last step has nothing to ask for.
        EXPECT_EQ(w->missing().join(u'|').contains(s("hotkey")), !c.granted);
        if (c.granted) continue;
        f.keysReason.reset();
        allowButton(*w, s("Accessibility"))->click();
        EXPECT_EQ(f.dictation.prompts, QList<bool>{true});
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->axGranted(); }, 3000));
        EXPECT_EQ(allowButton(*w, s("Accessibility")), nullptr);
    }
    // System audio: no monitor of the speakers, a button that opens the
    // sound settings and checks again.
    OnboardingFixture f;
    f.mic = true;
    f.output = false;
    auto w = f.window();
    w->showStep(OnboardingWindow::Permissions);
    EXPECT_FALSE(w->systemAudioGranted());
    ASSERT_NE(allowButton(*w, s("System audio")), nullptr);
    allowButton(*w, s("System audio"))->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return f.soundSettingsOpened == 1; }));
    f.output = true;
    allowButton(*w, s("System audio"))->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->systemAudioGranted(); }));
    EXPECT_EQ(allowButton(*w, s("System audio")), nullptr);
    EXPECT_EQ(f.soundSettingsOpened, 1);
}

// The window comes up in front and takes the keys.
TEST(OnboardingWindowTest, OpensInFrontWithTheKeys) {
    OnboardingFixture f;
    QWidget behind;
    behind.resize(400, 300);
    behind.show();
    behind.activateWindow();
    auto w = f.window();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return QApplication::activeWindow() == w.get(); }, 5000));
}

// Without a speech server program the model step says what to install, in
// one sentence, instead of offering a download that cannot help.
TEST(OnboardingWindowTest, NoServerProgramIsSaidInTheModelStep) {
    OnboardingFixture f;
    f.server = false;
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    const QStringList texts = onboardingTexts(w->stepView());
    EXPECT_TRUE(texts.contains(OnboardingWindow::serverMissingText()));
    EXPECT_FALSE(texts.contains(s("Download now")));
    EXPECT_TRUE(OnboardingWindow::serverMissingText().endsWith(u'.'));
    EXPECT_FALSE(OnboardingWindow::serverMissingText().chopped(1).contains(s(". ")));  // one sentence
    EXPECT_TRUE(OnboardingWindow::serverMissingText().contains(s("whisper-server")));
    w->showStep(OnboardingWindow::FirstDictation);
    EXPECT_TRUE(w->missing().contains(s("The speech model: no speech server program is installed: install whisper.cpp's "
                                        "server program (whisper-server) on your PATH, or set the port of a speech server "
                                        "that is already running.")))
        << w->missing().join(u'|').toStdString();
    // A cloud dictation needs no server.
    f.sandbox.settings().set(s("dictationASR"), s("scribe"));
    auto cloud = f.window();
    cloud->showStep(OnboardingWindow::Models);
    EXPECT_FALSE(onboardingTexts(cloud->stepView()).contains(OnboardingWindow::serverMissingText()));
}

TEST(OnboardingWindowTest, UnderWaylandTheKeysRowSaysWhyInsteadOfAButton) {
    OnboardingFixture f;
    f.env.set(s("WAYLAND_DISPLAY"), s("wayland-0"));
    f.keysReason = s("this is a Wayland session; global keys need X11");
    auto w = f.window();
    w->showStep(OnboardingWindow::Permissions);
    for (QPushButton* b : w->stepView()->findChildren<QPushButton*>()) EXPECT_NE(b->accessibleName(), s("Allow Accessibility"));
    EXPECT_TRUE(onboardingTexts(w->stepView()).join(u'|').contains(s("Not here: this is a Wayland session; global keys need X11.")));
}

// What the speech model lacks goes on after "The speech model:" in lower
// case; an abbreviation at its start keeps its capitals.
TEST(OnboardingWindowTest, TheModelsLineInTryItGoesOnInLowerCase) {
    struct Case {
        QString failure;
        QString listed;
    };
    const QList<Case> cases{
        {s("The model files could not be fetched: 404"), s("The speech model: the model files could not be fetched: 404")},
        {s("HTTP 404 from the model hub"), s("The speech model: HTTP 404 from the model hub")},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        f.model.failure = c.failure;
        auto w = f.window();
        w->prepareModel();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); }));
        w->showStep(OnboardingWindow::FirstDictation);
        EXPECT_TRUE(w->missing().contains(c.listed)) << w->missing().join(u'|').toStdString();
    }
}

TEST(OnboardingWindowTest, ModelPreparationEndsReadyOrInLastingRedText) {
    struct Case {
        const char* name;
        QString failure;
        QString shown;
    };
    const QList<Case> cases{
        {"loads", QString(), s("Model ready")},
        {"fails", s("The model files could not be fetched: 404"), s("The model files could not be fetched: 404")},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        f.model.failure = c.failure;
        f.model.held = true;
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        QPushButton* download = nullptr;
        for (QPushButton* b : w->stepView()->findChildren<QPushButton*>())
            if (b->text() == s("Download now")) download = b;
        ASSERT_NE(download, nullptr) << c.name;
        download->click();
        EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("Downloading and preparing the model"))) << c.name;
        // Leaving the step does not stop it; coming back shows where it is.
        w->showStep(OnboardingWindow::FirstDictation);
        EXPECT_TRUE(onboardingTexts(w->stepView()).join(u'|').contains(s("The speech model: still loading."))) << c.name;
        f.model.release();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); })) << c.name;
        for (int visit = 0; visit < 2; ++visit) {
            w->showStep(OnboardingWindow::Models);
            const QStringList texts = onboardingTexts(w->stepView());
            EXPECT_TRUE(texts.contains(c.shown)) << c.name << " " << texts.join(u'|').toStdString();
            EXPECT_FALSE(texts.contains(s("Download now"))) << c.name;
            w->showStep(OnboardingWindow::Permissions);
        }
        EXPECT_EQ(f.model.calls, 1) << c.name;
    }
}

QPushButton* downloadButton(const QWidget* view) {
    for (QPushButton* b : view->findChildren<QPushButton*>())
        if (b->text() == s("Download now")) return b;
    return nullptr;
}

// The download's bytes reach the step as a filling bar and a line of
// megabytes; once the download is whole the bar waits for the model to load.
TEST(OnboardingWindowTest, TheDownloadsProgressShowsInTheStep) {
    SettingsShots::HeldModel fetchGate;
    fetchGate.held = true;
    OnboardingFixture f;
    // Let go before the fixture waits for the worker, whatever failed.
    struct Opened {
        SettingsShots::HeldModel& gate;
        ~Opened() { gate.release(); }
    } opened{fetchGate};
    f.fetch = [&fetchGate](const std::function<void(qint64, qint64)>& progress) {
        progress(0, 200'000'000);
        progress(50'000'000, 200'000'000);
        fetchGate.prepare();
        progress(200'000'000, 200'000'000);
    };
    f.model.held = true;
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    QPushButton* download = downloadButton(w->stepView());
    ASSERT_NE(download, nullptr);
    download->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadProgress().first == 50'000'000; }));
    const auto bar = [&] { return w->stepView()->findChild<QProgressBar*>(); };
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->maximum(), 1000);
    EXPECT_EQ(bar()->value(), 250);
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("50.0 of 200.0 MB downloaded.")));
    // Leaving and coming back shows the same.
    w->showStep(OnboardingWindow::Permissions);
    w->showStep(OnboardingWindow::Models);
    EXPECT_EQ(bar()->value(), 250);

    fetchGate.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadProgress().first == 200'000'000; }));
    EXPECT_EQ(bar()->maximum(), 0);
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("200.0 MB downloaded; preparing the model.")));
    f.model.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }));
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("Model ready")));
    EXPECT_EQ(f.model.calls, 1);
}

// The real fetch over a loopback hub, started by "Download now": the step
// follows it and the model lands in speech-models; a refused download shows
// its plain sentence and loads nothing.
TEST(OnboardingWindowTest, DownloadNowFetchesTheModelFromTheHub) {
    QTemporaryDir repository;
    QByteArray body(2 * 1024 * 1024 + 77, 'w');
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 31 >> 4);
    QFile file(repository.filePath(s("ggml-base.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    for (const bool corrupt : {true, false}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "whole");
        if (corrupt) hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::wrongOid(QString(64, u'2')));
        else hub.clearFaults();
        OnboardingFixture f;
        f.sandbox.settings().set(s("speechModelHub"), hub.endpoint());
        QList<std::pair<qint64, qint64>> seen;
        std::mutex seenLock;
        f.fetch = [&](const std::function<void(qint64, qint64)>& progress) {
            SpeechModelFetch::fetch(s("base"), f.sandbox.settings(), [&](const DownloadProgress& p) {
                {
                    std::lock_guard lock(seenLock);
                    seen.append({p.completedBytes, p.totalBytes});
                }
                progress(p.completedBytes, p.totalBytes);
            });
        };
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        w->prepareModel();
        ASSERT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); }, 20000));
        {
            std::lock_guard lock(seenLock);
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_EQ(seen.first(), (std::pair<qint64, qint64>{0, body.size()}));
        }
        if (corrupt) {
            EXPECT_TRUE(w->downloadError().startsWith(s("The downloaded speech model did not match"))) << w->downloadError().toStdString();
            EXPECT_TRUE(onboardingTexts(w->stepView()).contains(w->downloadError()));
            EXPECT_FALSE(QFileInfo::exists(SpeechModelFetch::target(s("base"))));
            EXPECT_EQ(f.model.calls, 0);
        } else {
            EXPECT_TRUE(w->downloadDone()) << w->downloadError().toStdString();
            EXPECT_EQ(w->downloadProgress(), (std::pair<qint64, qint64>{body.size(), body.size()}));
            QFile placed(SpeechModelFetch::target(s("base")));
            ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
            EXPECT_EQ(placed.readAll(), body);
            EXPECT_EQ(f.model.calls, 1);
        }
    }
    QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
    QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
}

TEST(OnboardingWindowTest, TheModelStepNamesTheCloudServiceWhenDictationUsesIt) {
    struct Case {
        const char* name;
        QString stored;
        bool envScribe;
        bool cloud;
    };
    const QList<Case> cases{
        {"nothing chosen", QString(), false, false},
        {"stored scribe", s("scribe"), false, true},
        {"pinned in the environment", s("local"), true, true},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        if (!c.stored.isEmpty()) f.sandbox.settings().set(s("dictationASR"), c.stored);
        if (c.envScribe) f.env.set(s("QUILLORY_DICTATION_ASR"), s("scribe"));
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        const QString texts = onboardingTexts(w->stepView()).join(u'|');
        EXPECT_EQ(texts.contains(s("ElevenLabs")), c.cloud) << c.name;
        EXPECT_EQ(texts.contains(s("Your audio never goes to a server.")), !c.cloud) << c.name;
    }
}

TEST(OnboardingWindowTest, TryItListsWhatIsStillMissing) {
    struct Case {
        const char* name;
        bool mic;
        std::optional<QString> keysReason;
        bool hotkeyActive;
        bool prepared;
        QStringList missing;
    };
    const QList<Case> cases{
        {"nothing ready", false, s("this is a Wayland session; global keys need X11"), false, false,
         {s("A microphone: the audio server lists none."), s("The dictation hotkey: this is a Wayland session; global keys need X11."),
          s("The speech model: not loaded yet; press Download now.")}},
        {"keys possible but not switched on", true, std::nullopt, false, true,
         {s("The dictation hotkey: it is not switched on; press Allow under Accessibility.")}},
        {"everything ready", true, std::nullopt, true, true, {}},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        f.mic = c.mic;
        f.keysReason = c.keysReason;
        f.dictation.active = c.hotkeyActive;
        auto w = f.window();
        if (c.prepared) {
            w->prepareModel();
            EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); })) << c.name;
        }
        w->showStep(OnboardingWindow::FirstDictation);
        EXPECT_EQ(w->missing(), c.missing) << c.name;
        const QString texts = onboardingTexts(w->stepView()).join(u'|');
        EXPECT_EQ(texts.contains(s("say a sentence, and release. The text lands where your cursor is.|")), c.missing.isEmpty()) << c.name;
        for (const QString& item : c.missing) EXPECT_TRUE(texts.contains(item)) << c.name;
        // Finishing stays possible.
        w->mainButton()->click();
        EXPECT_TRUE(f.sandbox.settings().boolean(s("onboardingDone"), false)) << c.name;
    }
}

}  // namespace
