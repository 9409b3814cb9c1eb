#include "ASREngineChoice.h"
#include "FakeModelHub.h"
#include "Log.h"
#include "OnboardingWindow.h"
#include "ProgramOnPath.h"
#include "QuilloryConfig.h"
#include "SpeechModelFetch.h"
#include "SpeechServerConfig.h"
#include "SettingsFakes.h"
#include "SettingsSandbox.h"
#include "SettingsShots.h"
#include "TextLiterals.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

// A Whisper use of speech recognition, as the check would find it.
SpeechSetup::Use onboardingWhisper(const QString& tag, bool program, bool model) {
    SpeechSetup::Use use;
    use.tag = tag;
    use.name = tag == s("large-v3_947MB") ? s("Whisper large-v3") : s("Whisper ") + tag;
    use.folder = SpeechServerConfig::modelCacheDir() + s("/openai_whisper-") + tag;
    use.program = program;
    use.modelPresent = model;
    return use;
}

struct OnboardingFixture {
    SettingsSandbox sandbox;
    OnboardingDictation dictation;
    SettingsShots::HeldModel model;
    // The cloud check: held like the model's load; none, it answered, else
    // why it gave no text.
    SettingsShots::HeldModel cloud;
    std::optional<QString> cloudFailure;
    bool mic = false;
    bool output = true;
    std::optional<QString> keysReason = s("the X server lacks XTest");
    int soundSettingsOpened = 0;
    bool soundSettingsProgram = true;
    Env env;
    // Both uses in place: only the dictation model's load is left.
    SpeechSetup setup{onboardingWhisper(s("base"), true, true), onboardingWhisper(s("large-v3_947MB"), true, true), {}};
    std::function<SpeechSetup()> check;
    std::function<void(const QString&, const std::function<void(qint64, qint64)>&)> fetch;
    std::function<std::optional<qint64>(const QString&)> size;

    // Downloads that stop halfway until `letGo` is released, once for each.
    QSemaphore letGo;
    QStringList fetched;
    void halfway(std::function<qint64(const QString&)> bytes) {
        fetch = [this, bytes](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
            fetched << tag;
            progress(bytes(tag) / 2, bytes(tag));
            letGo.acquire();
            progress(bytes(tag), bytes(tag));
        };
    }

    // Dictation on Whisper base with its server program there, calls on a
    // server at a port, the models from `hub`: the real check, sizes and
    // downloads, over these settings.
    Settings overHub(const QString& hub) {
        const Settings settings = sandbox.settings();
        settings.set(s("speechModelHub"), hub);
        settings.set(s("speechServers/openai_whisper-base/program"), s("/bin/true"));
        settings.set(s("speechServers/openai_whisper-large-v3_947MB/port"), 8178);
        SpeechSetup::Choice choice;
        choice.dictationTag = s("base");
        choice.callTag = s("large-v3_947MB");
        check = [choice, settings] { return SpeechSetup::check(choice, settings); };
        size = [settings](const QString& tag) { return SpeechModelFetch::remoteSize(tag, settings); };
        fetch = [settings](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
            SpeechModelFetch::fetch(tag, settings, [&](const DownloadProgress& p) { progress(p.completedBytes, p.totalBytes); });
        };
        return settings;
    }

    ~OnboardingFixture() {
        // The worker may still wait on a download when a check failed.
        letGo.release(4);
        model.release();
        cloud.release();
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
        OnboardingWindow::Services services;
        services.dictation = &dictation;
        services.permissions = permissions;
        services.defaults = sandbox.settings();
        services.env = env;
        services.checkSpeech = check ? check : std::function<SpeechSetup()>([this] { return setup; });
        services.modelSize = size;
        services.fetchModel = fetch;
        services.prepareModel = [this] { model.prepare(); };
        services.checkCloud = [this] {
            cloud.prepare();
            return cloudFailure;
        };
        services.modelLoaded = [] { return false; };
        auto w = std::make_unique<OnboardingWindow>(services);
        w->show();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->isVisible(); }));
        // The microphone's answer and the speech check.
        EXPECT_TRUE(SettingsFakes::waitFor([&] {
            QCoreApplication::processEvents();
            return w->speechSetup().has_value();
        }));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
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

// The text of the step's label of that name, when it shows.
QString stepText(const OnboardingWindow& w, const char* name) {
    const QLabel* label = w.stepView()->findChild<QLabel*>(s(name));
    return label && label->isVisibleTo(w.stepView()) ? label->text() : QString();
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
    f.setup = {onboardingWhisper(s("base"), false, false), onboardingWhisper(s("large-v3_947MB"), false, false), {}};
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    const QStringList texts = onboardingTexts(w->stepView());
    EXPECT_EQ(texts.count(OnboardingWindow::serverMissingText()), 2);  // dictation's and the calls'
    EXPECT_FALSE(texts.contains(s("Download now")));
    EXPECT_FALSE(texts.contains(s("Model ready")));
    EXPECT_TRUE(OnboardingWindow::serverMissingText().endsWith(u'.'));
    EXPECT_FALSE(OnboardingWindow::serverMissingText().chopped(1).contains(s(". ")));  // one sentence
    EXPECT_TRUE(OnboardingWindow::serverMissingText().contains(s("whisper-server")));
    w->showStep(OnboardingWindow::FirstDictation);
    EXPECT_TRUE(w->missing().contains(s("The speech model: no speech server program is installed: install whisper.cpp's server "
                                        "program (whisper-server) on your PATH, or set the port of a speech server that is "
                                        "already running.")))
        << w->missing().join(u'|').toStdString();
    // A cloud dictation needs no server for itself.
    f.setup.dictation = SpeechSetup::cloud();
    auto cloud = f.window();
    cloud->showStep(OnboardingWindow::FirstDictation);
    EXPECT_FALSE(cloud->missing().join(u'|').contains(s("server program")));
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

QPushButton* stepButton(const QWidget* view, const QString& text) {
    for (QPushButton* b : view->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(view)) return b;
    return nullptr;
}

// A preparation ends ready, or in red text that stays when the step is left
// and entered again, with a "Try again" that starts it anew.
TEST(OnboardingWindowTest, ModelPreparationEndsReadyOrInRedTextWithTryAgain) {
    struct Case {
        const char* name;
        QString failure;
        QString shown;
    };
    const QList<Case> cases{
        {"loads", QString(), s("Model ready")},
        {"fails", s("The speech model Whisper base could not be started."), s("The speech model Whisper base could not be started.")},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        f.model.failure = c.failure;
        f.model.held = true;
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        QPushButton* load = stepButton(w->stepView(), s("Load now"));
        ASSERT_NE(load, nullptr) << c.name << onboardingTexts(w->stepView()).join(u'|').toStdString();
        load->click();
        EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("Downloading and preparing the model"))) << c.name;
        // Leaving the step does not stop it; coming back shows where it is.
        w->showStep(OnboardingWindow::FirstDictation);
        EXPECT_TRUE(onboardingTexts(w->stepView()).join(u'|').contains(s("The speech model: still loading."))) << c.name;
        f.model.release();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); })) << c.name;
        for (int visit = 0; visit < 2; ++visit) {
            w->showStep(OnboardingWindow::Models);
            ASSERT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(c.shown); }))
                << c.name << " " << onboardingTexts(w->stepView()).join(u'|').toStdString();
            const QStringList texts = onboardingTexts(w->stepView());
            EXPECT_FALSE(texts.contains(s("Load now"))) << c.name;
            EXPECT_EQ(texts.contains(s("Try again")), !c.failure.isEmpty()) << c.name;
            // The card names the button below it.
            EXPECT_EQ(stepText(*w, "dictationState"),
                      c.failure.isEmpty() ? s("Ready.") : s("In place, but it did not start: Try again starts it once more."))
                << c.name;
            w->showStep(OnboardingWindow::Permissions);
        }
        EXPECT_EQ(f.model.calls, 1) << c.name;
        if (c.failure.isEmpty()) continue;
        // "Try again": the error goes, the preparation runs once more and now succeeds.
        f.model.failure.clear();
        w->showStep(OnboardingWindow::Models);
        ASSERT_TRUE(SettingsFakes::waitFor([&] { return stepButton(w->stepView(), s("Try again")) != nullptr; }));
        stepButton(w->stepView(), s("Try again"))->click();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); })) << w->downloadError().toStdString();
        EXPECT_TRUE(w->downloadError().isEmpty());
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("Model ready")); }));
        EXPECT_EQ(f.model.calls, 2);
    }
}

QPushButton* downloadButton(const QWidget* view) { return stepButton(view, s("Download now")); }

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
    f.setup.dictation = onboardingWhisper(s("base"), true, false);
    f.fetch = [&fetchGate](const QString&, const std::function<void(qint64, qint64)>& progress) {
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
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("50.0 MB of 200 MB downloaded.")))
        << onboardingTexts(w->stepView()).join(u'|').toStdString();
    // A fill a person can see: the done part against the part still to come.
    const QImage drawn = bar()->grab().toImage();
    const int middle = drawn.height() / 2;
    EXPECT_GE(SettingsShots::contrast(QColor(drawn.pixel(drawn.width() / 10, middle)),
                                      QColor(drawn.pixel(drawn.width() * 9 / 10, middle))),
              3.0);
    // Leaving and coming back shows the same.
    w->showStep(OnboardingWindow::Permissions);
    w->showStep(OnboardingWindow::Models);
    EXPECT_EQ(bar()->value(), 250);

    fetchGate.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadProgress().first == 200'000'000; }));
    EXPECT_EQ(bar()->maximum(), 0);
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("200 MB downloaded; preparing the model.")); }));
    f.setup.dictation.modelPresent = true;
    f.model.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }));
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("Model ready")); }));
    EXPECT_EQ(f.model.calls, 1);
}

// While "Download now" runs, each card says what is happening to its own
// model at each point: downloading now, next in line, in place while the
// other one downloads, and dictation's model starting (or the cloud service
// checked) once every download is in; the line under the bar says what
// follows the bytes only then.
TEST(OnboardingWindowTest, EachCardSaysWhatIsHappeningToItsModel) {
    struct Point {
        const char* name;
        QString dictation;
        QString calls;
        QString amount;  // empty: not looked at
    };
    struct Case {
        const char* name;
        bool cloud;  // dictation sent to the cloud service
        QList<Point> points;  // after "Download now", then each download let go
    };
    const QString callsInPlace = s("In place; the first call loads it.");
    const QList<Case> cases{
        {"both models downloaded",
         false,
         {{"dictation's model downloading", s("Downloading now."), s("Downloads next, once dictation's model is in."), {}},
          {"the calls' model downloading", s("In place; it starts once the calls' model has downloaded."), s("Downloading now."),
           {}},
          {"dictation's model starting", s("In place; starting it now."), callsInPlace,
           s("1.7 GB downloaded; preparing the model.")}}},
        {"dictation in the cloud",
         true,
         {{"the calls' model downloading",
           s("Sent to ElevenLabs, a cloud speech service; checked once the calls' model has downloaded."), s("Downloading now."),
           {}},
          {"the service checked", s("Sent to ElevenLabs, a cloud speech service; checking now that it answers."), callsInPlace,
           s("1.1 GB downloaded; checking that ElevenLabs answers.")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each download holds halfway until let go.
        OnboardingFixture f;
        f.setup.dictation = c.cloud ? SpeechSetup::cloud() : onboardingWhisper(s("base"), true, false);
        f.setup.calls = onboardingWhisper(s("large-v3_947MB"), true, false);
        const auto bytes = [](const QString& tag) -> qint64 { return tag == s("base") ? 574'041'195 : 1'081'140'203; };
        f.size = [bytes](const QString& tag) { return std::optional<qint64>(bytes(tag)); };
        f.halfway(bytes);
        f.model.held = true;
        f.cloud.held = true;
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        ASSERT_NE(downloadButton(w->stepView()), nullptr);
        downloadButton(w->stepView())->click();
        const auto text = [&](const char* name) { return stepText(*w, name); };
        for (qsizetype i = 0; i < c.points.size(); ++i) {
            const Point& p = c.points.at(i);
            SCOPED_TRACE(p.name);
            if (i > 0) f.letGo.release();
            EXPECT_TRUE(SettingsFakes::waitFor([&] {
                return text("dictationState") == p.dictation && text("callsState") == p.calls &&
                       (p.amount.isEmpty() || text("downloadAmount") == p.amount);
            })) << text("dictationState").toStdString() << " | " << text("callsState").toStdString() << " | "
                << text("downloadAmount").toStdString();
            EXPECT_TRUE(w->downloading());
        }
        f.setup.dictation.modelPresent = f.setup.calls.modelPresent = true;
        f.model.release();
        f.cloud.release();
        ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }));
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("Model ready")); }));
        EXPECT_EQ(text("callsState"), callsInPlace);
        // The service answered: its check loaded no model on this computer.
        EXPECT_EQ(f.model.calls, c.cloud ? 0 : 1);
        EXPECT_EQ(f.cloud.calls, c.cloud ? 1 : 0);
    }
}

// A card's sentence names only what the step shows and what is happening:
// no button while the preparation runs, a model chosen during it waits for
// the next press, and a cloud check comes after the downloads.
TEST(OnboardingWindowTest, ACardsSentenceFollowsThePreparation) {
    using Fetch = OnboardingWindow::Fetch;
    const SpeechSetup::Use missing = onboardingWhisper(s("base"), true, false);
    const SpeechSetup::Use present = onboardingWhisper(s("base"), true, true);
    struct Case {
        const char* name;
        SpeechSetup::Use use;
        bool forCalls;
        Fetch fetch;
        QString text;
    };
    const QList<Case> cases{
        {"offered", missing, false, Fetch::Offered, s("Not downloaded yet: Download now fetches it.")},
        {"failed, for calls", missing, true, Fetch::Failed, s("Not downloaded yet: Try again fetches it, or the first call does.")},
        {"chosen while another downloads", missing, false, Fetch::Waiting,
         s("Not downloaded yet: chosen after the download under way began, it can be fetched here once that ends.")},
        {"asking the hub for its file list", missing, true, Fetch::Asking,
         s("Asking the model hub for its file list; the download starts once it answers.")},
        {"queued, for calls", missing, true, Fetch::Queued, s("Downloads next, once dictation's model is in.")},
        {"in place, offered", present, false, Fetch::Offered,
         s("In place; it starts at the first dictation, or now with the button below.")},
        // The button below is "Try again".
        {"in place, failed", present, false, Fetch::Failed, s("In place, but it did not start: Try again starts it once more.")},
        {"in place while the calls' model downloads", present, false, Fetch::Waiting,
         s("In place; it starts once the calls' model has downloaded.")},
        {"in place, starting", present, false, Fetch::Starting, s("In place; starting it now.")},
        {"in place for calls, starting", present, true, Fetch::Starting, s("In place; the first call loads it.")},
    };
    for (const Case& c : cases) EXPECT_EQ(OnboardingWindow::useText(c.use, c.forCalls, false, c.fetch), c.text) << c.name;
    OnboardingWindow::Heading cloudDictation;
    cloudDictation.dictationCloud = true;
    EXPECT_EQ(OnboardingWindow::modelText(cloudDictation, Fetch::Downloading),
              s("Dictation is set to ElevenLabs, a cloud speech service: your dictation audio is sent to its servers. Once "
                "the calls' model has downloaded, Quillory sends it one second of silence to see that it answers."));
    EXPECT_EQ(OnboardingWindow::modelText(cloudDictation, Fetch::Starting),
              s("Dictation is set to ElevenLabs, a cloud speech service: your dictation audio is sent to its servers. "
                "Quillory is sending it one second of silence to see that it answers."));
    // Once the check is over nothing is offered, and nothing is named.
    EXPECT_EQ(OnboardingWindow::modelText(cloudDictation, Fetch::Done),
              s("Dictation is set to ElevenLabs, a cloud speech service: your dictation audio is sent to its servers."));
    // A whole file with the next one's size not known yet is only downloaded.
    EXPECT_EQ(OnboardingWindow::amountText(574'041'195, 574'041'195, Fetch::Downloading), s("574 MB downloaded."));
}

// The real check and fetch over a loopback hub, started by "Download now":
// nothing reaches the hub before the press, then the step shows the model's
// real size, follows the download, and the model lands in speech-models; a
// refused download shows its plain sentence and "Try again", which the row's
// sentence names instead of "Download now", and which completes it once the
// hub answers right.
TEST(OnboardingWindowTest, DownloadNowFetchesTheModelFromTheHub) {
    QTemporaryDir repository;
    QByteArray body(2 * 1024 * 1024 + 77, 'w');
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 31 >> 4);
    QFile file(repository.filePath(s("ggml-base.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::wrongOid(QString(64, u'2')));
    OnboardingFixture f;
    const Settings settings = f.overHub(hub.endpoint());
    QList<std::pair<qint64, qint64>> seen;
    std::mutex seenLock;
    f.fetch = [&](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
        SpeechModelFetch::fetch(tag, settings, [&](const DownloadProgress& p) {
            {
                std::lock_guard lock(seenLock);
                seen.append({p.completedBytes, p.totalBytes});
            }
            progress(p.completedBytes, p.totalBytes);
        });
    };
    auto w = f.window();
    const auto text = [&](const char* name) { return stepText(*w, name); };
    // Every step seen, the model step's check answered and read twice.
    for (int step = OnboardingWindow::Permissions; step <= OnboardingWindow::FirstDictation; ++step) w->showStep(step);
    w->showStep(OnboardingWindow::Models);
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return text("dictationModel") == s("Whisper base"); })) << text("dictationModel").toStdString();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_EQ(text("dictationModel"), s("Whisper base"));
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(s("Uses the speech server on port 8178.")));
    EXPECT_EQ(text("dictationState"), s("Not downloaded yet: Download now fetches it."));
    ASSERT_NE(downloadButton(w->stepView()), nullptr);
    downloadButton(w->stepView())->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); }, 20000));
    EXPECT_GT(hub.requestCount(), 0);
    EXPECT_TRUE(w->downloadError().startsWith(s("The speech model Whisper base could not be downloaded from ") + hub.endpoint()))
        << w->downloadError().toStdString();
    EXPECT_TRUE(onboardingTexts(w->stepView()).contains(w->downloadError()));
    // The hub's size, in the units the sidebar's row uses; the sentence names
    // the one button there is.
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return text("dictationModel") == s("Whisper base \u00B7 2.1 MB"); }))
        << text("dictationModel").toStdString();
    EXPECT_EQ(text("dictationState"), s("Not downloaded yet: Try again fetches it."));
    EXPECT_EQ(downloadButton(w->stepView()), nullptr);
    EXPECT_FALSE(QFileInfo::exists(SpeechModelFetch::target(s("base"))));
    EXPECT_EQ(f.model.calls, 0);

    hub.clearFaults();
    QPushButton* again = stepButton(w->stepView(), s("Try again"));
    ASSERT_NE(again, nullptr);
    again->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }, 20000)) << w->downloadError().toStdString();
    {
        std::lock_guard lock(seenLock);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.last(), (std::pair<qint64, qint64>{body.size(), body.size()}));
    }
    QFile placed(SpeechModelFetch::target(s("base")));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), body);
    EXPECT_EQ(f.model.calls, 1);
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("Model ready")); }))
        << onboardingTexts(w->stepView()).join(u'|').toStdString();
    QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
    QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
}

// A hub that takes the request for its file list and sends nothing: while
// it is asked, the card says so rather than that a download runs; after the
// listing's time (the rate window here, 1.5 s), the step says the hub went
// quiet, asked once, instead of that it could not be reached; and "Try
// again" completes once the hub answers.
TEST(OnboardingWindowTest, AStalledFileListIsSaidAsAStall) {
    QTemporaryDir repository;
    const QByteArray body(64 * 1024 + 5, 'g');
    QFile file(repository.filePath(s("ggml-base.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    hub.setListingStall(std::chrono::seconds(90));
    OnboardingFixture f;
    f.overHub(hub.endpoint()).set(s("speechModelRateWindow"), 1.5);
    struct Leave {
        ~Leave() {
            QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
            QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
        }
    } leave;
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    const auto text = [&](const char* name) { return stepText(*w, name); };
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return downloadButton(w->stepView()) != nullptr; }));
    QElapsedTimer clock;
    clock.start();
    downloadButton(w->stepView())->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] {
        return text("dictationState") == s("Asking the model hub for its file list; the download starts once it answers.");
    })) << text("dictationState").toStdString();
    EXPECT_TRUE(w->downloading());
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); }, 20000));
    EXPECT_LT(clock.elapsed(), 15'000);
    EXPECT_EQ(w->downloadError(),
              s("The speech model Whisper base could not be downloaded from %1: the hub took the request for its file list "
                "but did not send it (nothing came for 1.5 s); try again, or put its file ggml-base.bin in %2 yourself.")
                  .arg(hub.endpoint(), QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath()));
    EXPECT_EQ(hub.requestCount(), 1);  // asked once, not again for the download
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(w->downloadError()); }));
    EXPECT_EQ(text("dictationState"), s("Not downloaded yet: Try again fetches it."));
    const QString shown = onboardingTexts(w->stepView()).join(u'|');
    for (const char* untrue : {"could not be reached", "Downloading now", "Operation canceled"})
        EXPECT_FALSE(shown.contains(s(untrue))) << untrue;

    hub.setListingStall(std::chrono::milliseconds(0));
    QPushButton* again = stepButton(w->stepView(), s("Try again"));
    ASSERT_NE(again, nullptr);
    again->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }, 20000)) << w->downloadError().toStdString();
    QFile placed(SpeechModelFetch::target(s("base")));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), body);
}

// A cloud dictation whose check gets no text (here: no key, so nothing is
// sent) says so with the reason, names the model on this computer it falls
// back to and what happens to it (downloaded, started, ready), never ticks
// the cloud service nor says "Model ready", and names no button it does not
// show.
TEST(OnboardingWindowTest, ACloudCheckThatFallsBackSaysWhyAndNamesItsModel) {
    const QString why = s("Nothing was sent to ElevenLabs: no ElevenLabs key is stored; add one in Settings, AI & Privacy");
    const QString falls = why + s(". Dictation falls back to Whisper large-v3 turbo on this computer");
    struct Point {
        const char* name;
        QString dictation;
        QString amount;  // empty: not looked at
    };
    struct Case {
        const char* name;
        bool inPlace;  // the fallback's model file is there already
        const char* button;  // named for what it does first: nothing downloads before the check
        QList<Point> points;  // after the button, then each hold let go
    };
    const QList<Case> cases{
        {"its model downloaded after the check", false, "Check now",
         {{"downloading", falls + s("; downloading it now."), s("287 MB of 574 MB downloaded.")},
          {"starting", falls + s("; starting it now."), s("574 MB downloaded; preparing the model.")}}},
        {"its model in place", true, "Check now", {{"starting", falls + s("; starting it now."), {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingFixture f;
        f.setup.dictation = SpeechSetup::cloud();
        SpeechSetup::Use turbo = onboardingWhisper(SpeechSetup::dictationWhisperTag, true, c.inPlace);
        turbo.name = s("Whisper large-v3 turbo");
        f.setup.dictationFallback = turbo;
        f.cloudFailure = why;
        f.halfway([](const QString&) -> qint64 { return 574'041'195; });
        f.model.held = true;
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        const auto text = [&](const char* name) { return stepText(*w, name); };
        ASSERT_NE(stepButton(w->stepView(), s(c.button)), nullptr);
        EXPECT_TRUE(onboardingTexts(w->stepView()).join(u'|').contains(s("\"%1\" sends it one second of silence").arg(s(c.button))));
        stepButton(w->stepView(), s(c.button))->click();
        for (qsizetype i = 0; i < c.points.size(); ++i) {
            const Point& p = c.points.at(i);
            SCOPED_TRACE(p.name);
            if (i > 0) f.letGo.release();
            EXPECT_TRUE(SettingsFakes::waitFor([&] {
                return text("dictationState") == p.dictation && (p.amount.isEmpty() || text("downloadAmount") == p.amount);
            })) << text("dictationState").toStdString() << " | " << text("downloadAmount").toStdString();
            const QString shown = onboardingTexts(w->stepView()).join(u'|');
            EXPECT_FALSE(shown.contains(s("Sent to ElevenLabs"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(s("checking"))) << shown.toStdString();
            OnboardingWindow::Heading cloudDictation;
            cloudDictation.dictationCloud = true;
            EXPECT_TRUE(shown.contains(OnboardingWindow::modelText(cloudDictation, OnboardingWindow::Fetch::Starting, true)));
        }
        f.model.release();
        ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }));
        EXPECT_EQ(w->cloudFallback(), why);
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return text("dictationState") == falls + s(", which is ready."); }))
            << text("dictationState").toStdString();
        const QStringList shown = onboardingTexts(w->stepView());
        EXPECT_FALSE(shown.contains(s("Model ready"))) << shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(s("Done; dictation still needs what is said above."))) << shown.join(u'|').toStdString();
        EXPECT_TRUE(w->stepView()->findChildren<QPushButton*>().isEmpty());
        for (const QString& line : shown)
            for (const char* button : {"Download now", "Load now", "Check now", "Try again"})
                EXPECT_FALSE(line.contains(s(button))) << line.toStdString();
        // No tick on the dictation card: the service it names was not used.
        const QLabel* dictationState = w->stepView()->findChild<QLabel*>(s("dictationState"));
        ASSERT_NE(dictationState, nullptr);
        const QWidget* card = dictationState->parentWidget();
        for (const QWidget* child : card->findChildren<QWidget*>()) EXPECT_NE(child->accessibleName(), s("Granted"));
        EXPECT_EQ(f.fetched, c.inPlace ? QStringList() : QStringList{SpeechSetup::dictationWhisperTag});
        EXPECT_EQ(f.cloud.calls, 1);
        EXPECT_EQ(f.model.calls, 1);
        // The text lands, through the model on this computer.
        EXPECT_FALSE(w->missing().join(u'|').contains(s("speech model"))) << w->missing().join(u'|').toStdString();
    }
}

// The cloud service chosen for dictation and calls: without a key nothing is
// sent, the step says so from the start, the models on this computer run and
// the button does what they need (no check is sent); with a key and nothing to
// download, the button is named for the check it makes. Every sentence names
// only buttons on screen, and no card is ticked for a service that is not used.
TEST(OnboardingWindowTest, ACloudServiceWithoutAKeySendsNothingAndSaysSo) {
    const auto keyless = [](SpeechSetup::Use use) {
        use.cloudWithoutKey = true;
        return use;
    };
    SpeechSetup::Use turbo = onboardingWhisper(SpeechSetup::dictationWhisperTag, true, false);
    turbo.name = s("Whisper large-v3 turbo");
    SpeechSetup::Use turboInPlace = turbo, callsInPlace = onboardingWhisper(s("large-v3_947MB"), true, true);
    turboInPlace.modelPresent = true;
    const SpeechSetup::Use callsMissing = onboardingWhisper(s("large-v3_947MB"), true, false);
    const QString noKey = s("No ElevenLabs key is stored, so this model on this computer runs instead of ElevenLabs. ");
    // The default model, with no Parakeet server here: it cannot run
    // instead, and Whisper is the way out, as for a dictation on this computer.
    SpeechSetup::Use parakeet;
    parakeet.engine = SpeechSetup::Engine::Parakeet;
    parakeet.tag = s("parakeet-tdt-0.6b-v3");
    parakeet.name = s("Parakeet v3");
    const QString cannotRun = s("No ElevenLabs key is stored, and this model cannot run on this computer instead of ElevenLabs. "
                                "No Parakeet speech server is set up on this computer: Parakeet needs a server program, or a "
                                "running server's port, set in Quillory's settings file.\nWhisper large-v3 turbo can run here "
                                "instead; Use Whisper switches dictation to it.");
    const QString needsWhatIsSaid = s("ElevenLabs, a cloud speech service, is chosen, but no ElevenLabs key is stored, so nothing "
                                      "is sent to it. Until a key is added in Settings, AI & Privacy, Quillory can transcribe "
                                      "only with speech models on this computer, and they need what is said below.");
    struct Case {
        const char* name;
        SpeechSetup setup;
        const char* button;
        QString heading;
        QString dictation;  // its card's sentence before the press
        QStringList fetched;
        int checks;  // cloud checks sent
        int loads = -1;  // dictation's model loaded: once unless the cloud is checked
    };
    const QString keyMissing = s("ElevenLabs, a cloud speech service, is chosen, but no ElevenLabs key is stored, so nothing is "
                                 "sent to it: Quillory transcribes with local speech models on this computer until a key is "
                                 "added in Settings, AI & Privacy.");
    const QList<Case> cases{
        {"no key, models to download", SpeechSetup{keyless(turbo), keyless(callsMissing), {}}, "Download now", keyMissing,
         noKey + s("Not downloaded yet: Download now fetches it."),
         {SpeechSetup::dictationWhisperTag, s("large-v3_947MB")}, 0},
        {"no key, models in place", SpeechSetup{keyless(turboInPlace), keyless(callsInPlace), {}}, "Load now", keyMissing,
         noKey + s("In place; it starts at the first dictation, or now with the button below."), {}, 0},
        {"a key, models in place", SpeechSetup{SpeechSetup::cloud(), callsInPlace, {}, turboInPlace}, "Check now",
         s("Dictation is set to ElevenLabs, a cloud speech service: your dictation audio is sent to its servers. \"Check "
           "now\" sends it one second of silence to see that it answers."),
         s("Sent to ElevenLabs, a cloud speech service; Check now checks that it answers."), {}, 1},
        {"no key, Parakeet with no server, the calls' model to download",
         SpeechSetup{keyless(parakeet), keyless(callsMissing), turbo}, "Download now", needsWhatIsSaid, cannotRun,
         {s("large-v3_947MB")}, 0, 0},
        {"no key, Parakeet with no server, the calls' model in place",
         SpeechSetup{keyless(parakeet), keyless(callsInPlace), turbo}, nullptr, needsWhatIsSaid, cannotRun, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingFixture f;
        f.setup = c.setup;
        f.fetch = [&f](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
            f.fetched << tag;
            progress(1000, 1000);
        };
        auto w = f.window();
        w->showStep(OnboardingWindow::Models);
        const QStringList shown = onboardingTexts(w->stepView());
        EXPECT_TRUE(shown.contains(c.heading)) << shown.join(u'|').toStdString();
        EXPECT_EQ(stepText(*w, "dictationState"), c.dictation);
        const QStringList buttons{c.button ? s(c.button) : QString()};
        for (const QString& line : shown)
            for (const char* button : {"Download now", "Load now", "Check now", "Try again"})
                if (line != s(button) && line.contains(s(button))) {
                    EXPECT_TRUE(buttons.contains(s(button))) << line.toStdString();
                }
        // No tick on a card while its model is not in place.
        const QLabel* callsState = w->stepView()->findChild<QLabel*>(s("callsState"));
        ASSERT_NE(callsState, nullptr);
        bool ticked = false;
        for (const QWidget* child : callsState->parentWidget()->findChildren<QWidget*>())
            ticked = ticked || child->accessibleName() == s("Granted");
        EXPECT_EQ(ticked, c.setup.calls.modelPresent || c.setup.calls.engine == SpeechSetup::Engine::Cloud);
        if (c.setup.calls.cloudWithoutKey) {
            EXPECT_TRUE(stepText(*w, "callsState").startsWith(noKey)) << stepText(*w, "callsState").toStdString();
        }
        // The same way out as a dictation on this computer: one click.
        if (c.setup.whisperForDictation) {
            ASSERT_NE(stepButton(w->stepView(), s("Use Whisper")), nullptr);
        }
        if (!c.button) {
            EXPECT_EQ(w->mainButton()->text(), s("Continue"));
            for (const char* button : {"Download now", "Load now", "Check now"})
                EXPECT_EQ(stepButton(w->stepView(), s(button)), nullptr) << button;
        } else {
            ASSERT_NE(stepButton(w->stepView(), s(c.button)), nullptr);
            stepButton(w->stepView(), s(c.button))->click();
            ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); })) << w->downloadError().toStdString();
        }
        EXPECT_EQ(f.fetched, c.fetched);
        EXPECT_EQ(f.cloud.calls, c.checks);
        EXPECT_EQ(f.model.calls, c.loads >= 0 ? c.loads : c.checks ? 0 : 1);
        if (c.setup.whisperForDictation) {
            stepButton(w->stepView(), s("Use Whisper"))->click();
            EXPECT_EQ(f.sandbox.settings().nonEmptyString(s("dictationModel")), SpeechSetup::dictationWhisperTag);
        }
    }
}

QStringList& onboardingLog() {
    static QStringList lines;
    return lines;
}

// A download that fails from the window is in the log, cleaned as every line
// is: a password in the hub's address is in neither the line nor the window.
TEST(OnboardingWindowTest, AFailedDownloadIsLogged) {
    QTemporaryDir repository;
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    OnboardingFixture f;
    f.overHub(QString(hub.endpoint()).replace(s("http://"), s("http://owner:Quince78@")));
    onboardingLog().clear();
    Log::setSink([](const QString& line) { onboardingLog() << line; });
    struct Unhooked {
        ~Unhooked() { Log::setSink(nullptr); }
    } unhooked;
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    ASSERT_NE(downloadButton(w->stepView()), nullptr);
    downloadButton(w->stepView())->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return !w->downloading(); }, 20000));
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_FALSE(w->downloadError().isEmpty());
    const QStringList logged = onboardingLog().filter(s("first-run window"));
    ASSERT_EQ(logged.size(), 1) << onboardingLog().join(u'\n').toStdString();
    EXPECT_TRUE(logged[0].startsWith(s("Quillory: first-run window: the speech model's download failed: The speech model "
                                       "Whisper base could not be downloaded from http://[removed]@127.0.0.1:")))
        << logged[0].toStdString();
    EXPECT_FALSE(logged[0].contains(s("Quince78"))) << logged[0].toStdString();
    EXPECT_FALSE(w->downloadError().contains(s("Quince78"))) << w->downloadError().toStdString();
}

// The model step as a new owner finds it with the default settings and
// whisper-server on PATH: it names what dictation and calls will use, offers
// Whisper for dictation in one click (written as the Dictation pane writes
// it), downloads every missing model, and says "Model ready" only when the
// first call and the first dictation would both find their model.
TEST(OnboardingWindowTest, TheModelStepTellsTheTruthForTheDefaults) {
    OnboardingFixture f;
    ProgramOnPath whisperServer(s("whisper-server"), s("/bin/true"));
    SpeechSetup::Choice choice;
    choice.dictationTag = s("parakeet-tdt-0.6b-v3");
    choice.dictationParakeet = true;
    choice.callTag = s("large-v3_947MB");
    const Settings settings = f.sandbox.settings();
    f.check = [&choice, settings] {
        SpeechSetup::Choice now = choice;
        if (const auto tag = settings.nonEmptyString(s("dictationModel"))) {
            now.dictationTag = *tag;
            now.dictationParakeet = tag->startsWith(s("parakeet"));
        }
        return SpeechSetup::check(now, settings);
    };
    std::atomic<int> sizesAsked = 0;
    f.size = [&sizesAsked](const QString& tag) -> std::optional<qint64> {
        ++sizesAsked;
        return tag == s("large-v3_947MB") ? 1'081'140'203 : 574'041'195;
    };
    QStringList fetched;
    f.fetch = [&fetched](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
        fetched << tag;
        QDir().mkpath(QFileInfo(SpeechModelFetch::target(tag)).absolutePath());
        QFile model(SpeechModelFetch::target(tag));
        if (model.open(QIODevice::WriteOnly)) model.write("ggml");
        progress(4, 4);
    };
    struct Leave {
        ~Leave() { QDir(SpeechServerConfig::modelCacheDir()).removeRecursively(); }
    } leave;
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    const auto text = [&](const char* name) { return stepText(*w, name); };
    // Until a button asks for a download, each model stands with the size
    // its tag names, and the hub is not asked.
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return text("callsModel") == s("Whisper large-v3 \u00B7 947 MB"); }))
        << text("callsModel").toStdString();
    EXPECT_EQ(text("dictationModel"), s("Parakeet v3"));
    EXPECT_TRUE(text("dictationState").startsWith(s("No Parakeet speech server is set up on this computer")));
    EXPECT_TRUE(text("dictationState").endsWith(s("Whisper large-v3 turbo can run here instead; Use Whisper switches dictation to it.")));
    EXPECT_EQ(text("callsState"), s("Not downloaded yet: Download now fetches it, or the first call does."));
    EXPECT_FALSE(onboardingTexts(w->stepView()).contains(s("Model ready")));
    for (const QString& shown : onboardingTexts(w->stepView()))
        for (const char* tag : {"large-v3_947MB", "parakeet-tdt", "requestFailed"}) EXPECT_FALSE(shown.contains(s(tag))) << shown.toStdString();

    // One click: dictation on Whisper, as the Dictation pane's picker writes it.
    QPushButton* useWhisper = stepButton(w->stepView(), s("Use Whisper"));
    ASSERT_NE(useWhisper, nullptr);
    useWhisper->click();
    EXPECT_EQ(f.sandbox.settings().nonEmptyString(s("dictationModel")), s("large-v3-v20240930_626MB"));
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return text("dictationModel") == s("Whisper large-v3 turbo \u00B7 626 MB"); }))
        << text("dictationModel").toStdString();
    EXPECT_EQ(text("dictationState"), s("Not downloaded yet: Download now fetches it."));
    EXPECT_EQ(stepButton(w->stepView(), s("Use Whisper")), nullptr);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(sizesAsked, 0);

    // "Download now" brings both models, then loads dictation's; only then ready.
    ASSERT_NE(downloadButton(w->stepView()), nullptr);
    downloadButton(w->stepView())->click();
    f.model.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return onboardingTexts(w->stepView()).contains(s("Model ready")); }))
        << onboardingTexts(w->stepView()).join(u'|').toStdString();
    EXPECT_EQ(fetched, (QStringList{s("large-v3-v20240930_626MB"), s("large-v3_947MB")}));
    EXPECT_EQ(sizesAsked, 2);
    EXPECT_EQ(f.model.calls, 1);
    EXPECT_EQ(text("callsState"), s("In place; the first call loads it."));
    EXPECT_EQ(text("dictationState"), s("Ready."));
}

// A check that answers late never undoes a newer one: "Use Whisper" while
// the first check still runs shows Whisper once both have answered.
TEST(OnboardingWindowTest, ALateCheckDoesNotUndoANewerOne) {
    OnboardingFixture f;
    std::atomic<int> calls = 0;
    QSemaphore firstMayAnswer;
    const SpeechSetup parakeet{onboardingWhisper(s("parakeet-tdt-0.6b-v3"), false, false),
                               onboardingWhisper(s("large-v3_947MB"), true, true), {}};
    const SpeechSetup whisper{onboardingWhisper(s("large-v3-v20240930_626MB"), true, false),
                              onboardingWhisper(s("large-v3_947MB"), true, true), {}};
    f.check = [&] {
        const int call = ++calls;
        // The window's own first check answers at once; the step's is held.
        if (call == 2) firstMayAnswer.acquire();
        return call <= 2 ? parakeet : whisper;
    };
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return calls >= 2; }));
    w->useWhisperForDictation();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return calls >= 3; }));
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->speechSetup() && w->speechSetup()->dictation.tag == whisper.dictation.tag; }));
    firstMayAnswer.release();
    QThreadPool::globalInstance()->waitForDone();
    SettingsFakes::waitFor([] { return false; }, 200);
    ASSERT_TRUE(w->speechSetup());
    EXPECT_EQ(w->speechSetup()->dictation.tag, whisper.dictation.tag);
}

// Never ready while the first call would fail: with dictation loaded but no
// server program for the calls' model, the step says what the calls lack.
TEST(OnboardingWindowTest, NotReadyWhileTheCallsModelCannotRun) {
    OnboardingFixture f;
    f.setup.calls = onboardingWhisper(s("large-v3_947MB"), false, false);
    auto w = f.window();
    w->showStep(OnboardingWindow::Models);
    ASSERT_NE(stepButton(w->stepView(), s("Load now")), nullptr);
    stepButton(w->stepView(), s("Load now"))->click();
    f.model.release();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return w->downloadDone(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(SettingsFakes::waitFor([&] {
        return onboardingTexts(w->stepView()).contains(s("Done; calls still need what is said above."));
    })) << onboardingTexts(w->stepView()).join(u'|').toStdString();
    EXPECT_FALSE(onboardingTexts(w->stepView()).contains(s("Model ready")));
    EXPECT_FALSE(w->everythingReady());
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
        SpeechSetup::Choice choice;
        choice.dictationTag = s("base");
        choice.dictationCloud = ASREngineChoice::dictation(f.env, f.sandbox.settings()) == ASREngineChoice::Scribe;
        choice.callTag = s("large-v3_947MB");
        f.check = [choice, settings = f.sandbox.settings()] { return SpeechSetup::check(choice, settings); };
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
        std::optional<SpeechSetup> setup = std::nullopt;
    };
    // The cloud service chosen without a key, and the default Parakeet v3,
    // which has no server here: Whisper is the way out, on the model step.
    SpeechSetup keyless{{}, onboardingWhisper(s("large-v3_947MB"), true, true), onboardingWhisper(SpeechSetup::dictationWhisperTag, true, false)};
    keyless.dictation.engine = SpeechSetup::Engine::Parakeet;
    keyless.dictation.tag = s("parakeet-tdt-0.6b-v3");
    keyless.dictation.name = s("Parakeet v3");
    keyless.dictation.cloudWithoutKey = keyless.calls.cloudWithoutKey = true;
    keyless.whisperForDictation->name = s("Whisper large-v3 turbo");
    const QList<Case> cases{
        {"nothing ready", false, s("this is a Wayland session; global keys need X11"), false, false,
         {s("A microphone: the audio server lists none."), s("The dictation hotkey: this is a Wayland session; global keys need X11."),
          s("The speech model: not loaded yet; the first dictation loads it, or go Back to the speech model step to load it "
            "now.")}},
        // Its button is on another step.
        {"keys possible but not switched on", true, std::nullopt, false, true,
         {s("The dictation hotkey: it is not switched on; go Back to the permissions step and press Allow under "
            "Accessibility.")}},
        {"everything ready", true, std::nullopt, true, true, {}},
        {"no key, and no Parakeet server", true, std::nullopt, true, false,
         {s("The speech model: Parakeet v3 has no speech server on this computer; go Back to the speech model step to switch "
            "dictation to Whisper large-v3 turbo.")},
         keyless},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        if (c.setup) f.setup = *c.setup;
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

// Every step of the first-run window in each of its states, reached as the
// owner reaches it (a download's progress comes while its step shows), keeps
// its texts whole, inside the window, apart and readable, as it opens and at
// its smallest; under a light and a dark desktop palette.
class OnboardingLayout : public testing::TestWithParam<bool> {};

TEST_P(OnboardingLayout, EveryStateOfEveryStepFits) {
    const QList<SettingsShots::Shot> shots = SettingsShots::onboarding(GetParam());
    EXPECT_GE(shots.size(), 100);
    for (const SettingsShots::Shot& shot : shots) {
        EXPECT_FALSE(shot.image.isNull()) << shot.name.toStdString();
        EXPECT_TRUE(shot.problems.isEmpty()) << shot.name.toStdString() << ": " << shot.problems.join(s("; ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, OnboardingLayout, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
