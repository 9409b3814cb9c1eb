#include "SettingsShots.h"

#include "AIPane.h"
#include "AdvancedSection.h"
#include "AtomicFile.h"
#include "CallsPane.h"
#include "ConfigStore.h"
#include "CleanupServerConfig.h"
#include "CleanupServerControl.h"
#include "DictationControlling.h"
#include "EngineMode.h"
#include "EventKitCalendarStore.h"
#include "KeychainKeys.h"
#include "LocalModelsInfo.h"
#include "MainWindow.h"
#include "OnboardingWindow.h"
#include "SecretStore.h"
#include "SettingsView.h"
#include "ShellShots.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QToolButton>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <map>
#include <mutex>

namespace {

void settingsShotsSettle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets a pane's status checks (the cleanup server's health) answer before a
// shot: a text that changes while the shot is taken is grabbed half laid out.
void settingsShotsSettleChecks(const QWidget& view) {
    const auto checking = [&] {
        for (const QLabel* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && label->text() == QStringLiteral("Checking...")) return true;
        return false;
    };
    for (int i = 0; i < 150 && checking(); ++i) settingsShotsSettle(20);
    settingsShotsSettle(50);
}

class ShotDictation : public DictationControlling {
public:
    bool hotkeyActive() const override { return active; }
    bool cleanupEnabled() const override { return true; }
    void setCleanupEnabled(bool) override {}
    void armHotkey(bool) override {}
    bool active = false;
};

class ShotCleanupServer : public CleanupServerControl {
public:
    bool isRunning() const override { return false; }
    // Where the real server's model file goes, a path as long as the owner's.
    QString modelPath() const override { return CleanupServerConfig::defaultModelPath(); }
    quint16 port() const override { return 0; }
    void ensureRunning() override {}
};

class ShotLocalModels : public LocalModelsInfo {
public:
    int physicalGB() const override { return 16; }
    QList<Rung> ladder() const override {
        return {{QStringLiteral("qwen3.8:27b-mlx"), 48}, {QStringLiteral("qwen3.5:9b"), 16}, {QStringLiteral("qwen3.5:4b"), 0}};
    }
    QString automaticModel() const override { return QStringLiteral("qwen3.5:9b"); }
    QString fitLine() const override { return {}; }
    void ensureModels() override {}
    QString runtimeSummary() const override { return runtime; }
    RuntimeTint runtimeTint() const override { return tint; }
    std::optional<Download> download() const override { return pull; }
    // As a fresh profile finds the cleanup model.
    QString cleanupModelLine() const override { return CleanupModelSource::line(CleanupModelSource::currentState()); }
    bool cleanupModelInstalled() const override { return CleanupModelSource::currentState() == CleanupModelSource::State::Installed; }
    std::optional<QString> claudeBinary() const override { return std::nullopt; }
    std::optional<QString> claudeConfigDir() const override { return std::nullopt; }
    quint16 ollamaPort() const override { return 1; }
    void ollamaChecked(bool) override {}
    std::optional<Download> pull;
    QString runtime = QStringLiteral("running the copy inside Quillory");
    RuntimeTint tint = RuntimeTint::Good;
};

// Keys for the shots: one stored, none read from the desktop's keyring.
class ShotSecretStore : public SecretStore {
public:
    void write(const QString& s, const QString& a, const QByteArray& v) override {
        std::lock_guard lock(m_mutex);
        m_items[{s, a}] = v;
    }
    std::optional<QByteArray> read(const QString& s, const QString& a) override {
        std::lock_guard lock(m_mutex);
        const auto it = m_items.find({s, a});
        if (it == m_items.end()) return std::nullopt;
        return it->second;
    }
    void remove(const QString& s, const QString& a) override {
        std::lock_guard lock(m_mutex);
        m_items.erase({s, a});
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<QString, QString>, QByteArray> m_items;
};

// A use of speech recognition as the model step's check finds it.
SpeechSetup::Use settingsShotsUse(SpeechSetup::Engine engine, const QString& tag, const QString& name, bool program, bool model) {
    SpeechSetup::Use use;
    use.engine = engine;
    use.tag = tag;
    use.name = name;
    use.folder = QStringLiteral("~/.local/share/com.quillory.app/speech-models/") +
                 (engine == SpeechSetup::Engine::Parakeet ? tag : QStringLiteral("openai_whisper-") + tag);
    use.program = program;
    use.modelPresent = model;
    return use;
}

// The speech setups the model step and "Try it" are shown with.
struct SettingsShotsSetup {
    QString name;
    SpeechSetup setup;
    bool cloud = false;  // dictation set to the cloud service
};

QList<SettingsShotsSetup> settingsShotsSetups() {
    using Engine = SpeechSetup::Engine;
    const SpeechSetup::Use parakeet =
        settingsShotsUse(Engine::Parakeet, QStringLiteral("parakeet-tdt-0.6b-v3"), QStringLiteral("Parakeet v3"), false, false);
    SpeechSetup::Use parakeetModelMissing = parakeet;
    parakeetModelMissing.program = true;
    const SpeechSetup::Use turbo = settingsShotsUse(Engine::Whisper, QStringLiteral("large-v3-v20240930_626MB"),
                                                    QStringLiteral("Whisper large-v3 turbo"), true, false);
    const SpeechSetup::Use calls =
        settingsShotsUse(Engine::Whisper, QStringLiteral("large-v3_947MB"), QStringLiteral("Whisper large-v3"), true, false);
    SpeechSetup::Use turboReady = turbo, callsReady = calls, callsMissing = calls, callsFileSet = calls, callsAtPort = calls;
    turboReady.modelPresent = callsReady.modelPresent = true;
    callsMissing.program = false;
    callsFileSet.modelSet = true;
    callsAtPort.port = 8178;
    const auto withoutKey = [](SpeechSetup::Use use) {
        use.cloudWithoutKey = true;
        return use;
    };
    return {
        // The defaults where Parakeet has no server and Whisper has one.
        {QStringLiteral("defaults"), SpeechSetup{parakeet, calls, turbo}},
        {QStringLiteral("whisper"), SpeechSetup{turbo, calls, {}}},
        {QStringLiteral("no-server"), SpeechSetup{parakeet, callsMissing, {}}},
        {QStringLiteral("parakeet-model-missing"), SpeechSetup{parakeetModelMissing, callsFileSet, {}}},
        {QStringLiteral("in-place"), SpeechSetup{turboReady, callsAtPort, {}}},
        // Dictation in the cloud, falling back to Whisper large-v3 turbo.
        {QStringLiteral("cloud"), SpeechSetup{SpeechSetup::cloud(), calls, {}, turbo}, true},
        // Nothing to download: the button only checks the service.
        {QStringLiteral("cloud-in-place"), SpeechSetup{SpeechSetup::cloud(), callsReady, {}, turboReady}, true},
        {QStringLiteral("cloud-calls"), SpeechSetup{SpeechSetup::cloud(), SpeechSetup::cloud(), {}, turbo}, true},
        // The service chosen for both, with no key stored: the models on this
        // computer run instead, downloaded or in place.
        {QStringLiteral("cloud-no-key"), SpeechSetup{withoutKey(turbo), withoutKey(calls), {}}},
        {QStringLiteral("cloud-no-key-in-place"), SpeechSetup{withoutKey(turboReady), withoutKey(callsReady), {}}},
        // The same with the default Parakeet v3, which has no server here:
        // Whisper is offered instead, as for a dictation on this computer.
        {QStringLiteral("cloud-no-key-defaults"), SpeechSetup{withoutKey(parakeet), withoutKey(calls), turbo}},
    };
}

// Where the model step's preparation is held for a shot.
// `Asking`: the hub asked for its file list, nothing come yet.
// `Second`: the calls' model halfway, after dictation's.
// `Stalled`: failed on a hub that took the request for its file list and
// sent nothing.
// `FellBack`, `FellBackDone`: the cloud check gave no text (the service
// refused the key): the model it falls back to halfway, and ready.
enum class SettingsShotsFetch { Offered, Asking, Halfway, Second, Preparing, Failed, Stalled, PrepareFailed, FellBack, FellBackDone, Done };

const QList<std::pair<SettingsShotsFetch, QString>>& settingsShotsFetches() {
    static const QList<std::pair<SettingsShotsFetch, QString>> fetches{
        {SettingsShotsFetch::Offered, QStringLiteral("offered")},
        {SettingsShotsFetch::Asking, QStringLiteral("downloading-unsized")},
        {SettingsShotsFetch::Halfway, QStringLiteral("downloading")},
        {SettingsShotsFetch::Second, QStringLiteral("downloading-second")},
        {SettingsShotsFetch::Preparing, QStringLiteral("preparing")},
        {SettingsShotsFetch::Failed, QStringLiteral("failed")},
        {SettingsShotsFetch::Stalled, QStringLiteral("listing-stalled")},
        {SettingsShotsFetch::PrepareFailed, QStringLiteral("load-failed")},
        {SettingsShotsFetch::FellBack, QStringLiteral("fell-back-downloading")},
        {SettingsShotsFetch::FellBackDone, QStringLiteral("fell-back")},
        {SettingsShotsFetch::Done, QStringLiteral("done")},
    };
    return fetches;
}

// One state of the first-run window.
struct SettingsShotsState {
    QString name;
    int step = OnboardingWindow::Welcome;
    bool mic = true;
    std::optional<QString> keys;  // why the keys cannot work here
    bool wayland = false;
    bool hotkey = true;           // the key tap has the hot key
    // "Allow" pressed for the microphone, with the sound settings program
    // there or not.
    std::optional<bool> soundSettings;
    SettingsShotsSetup setup;
    SettingsShotsFetch fetch = SettingsShotsFetch::Offered;
};

// Every step in each of its states: the permissions with each answer their
// rows can give, the model step for each speech setup at each point of its
// preparation, and "Try it" with each missing piece.
QList<SettingsShotsState> settingsShotsStates() {
    QList<SettingsShotsState> states;
    const QList<SettingsShotsSetup> setups = settingsShotsSetups();
    const auto at = [](const QString& name, int step) {
        SettingsShotsState state;
        state.name = name;
        state.step = step;
        return state;
    };
    states.append(at(QStringLiteral("0-welcome"), OnboardingWindow::Welcome));
    struct Keys {
        QString name;
        std::optional<QString> reason;
        bool wayland;
        bool hotkey;
    };
    const QList<Keys> keys{
        {QStringLiteral("keys-granted"), std::nullopt, false, true},
        {QStringLiteral("keys-off"), std::nullopt, false, false},
        {QStringLiteral("keys-no-x"), QStringLiteral("cannot open the X display"), false, false},
        {QStringLiteral("keys-wayland"), QStringLiteral("this is a Wayland session; global keys need X11"), true, false},
    };
    for (const Keys& k : keys)
        for (const bool mic : {true, false})
            for (const std::optional<bool> sound : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
                if (mic && sound) continue;  // "Allow" only shows on a missing device
                SettingsShotsState state = at(
                    QStringLiteral("1-permissions-") + k.name + (mic ? QStringLiteral("-mic") : QStringLiteral("-no-mic")),
                    OnboardingWindow::Permissions);
                if (sound) state.name += *sound ? QStringLiteral("-allow-opened") : QStringLiteral("-allow-no-settings");
                state.mic = mic;
                state.keys = k.reason;
                state.wayland = k.wayland;
                state.hotkey = k.hotkey;
                state.soundSettings = sound;
                states.append(state);
            }
    // What a preparation of the setup does: downloads, loads dictation's model.
    const auto downloads = [](const SpeechSetup& s) { return s.dictation.downloadable() || s.calls.downloadable(); };
    const auto loads = [&](const SpeechSetup& s) {
        return s.dictation.engine == SpeechSetup::Engine::Cloud || s.dictation.ready() || s.dictation.downloadable();
    };
    const auto runs = [&](const SpeechSetup& s) { return downloads(s) || loads(s); };
    for (const SettingsShotsSetup& setup : setups)
        for (const auto& [fetch, name] : settingsShotsFetches()) {
            if (fetch != SettingsShotsFetch::Offered && !runs(setup.setup)) continue;
            if (!loads(setup.setup) && (fetch == SettingsShotsFetch::Preparing || fetch == SettingsShotsFetch::PrepareFailed))
                continue;
            // Without a download the preparation only loads or fails to.
            if (!downloads(setup.setup) && (fetch == SettingsShotsFetch::Asking || fetch == SettingsShotsFetch::Halfway ||
                                            fetch == SettingsShotsFetch::Failed || fetch == SettingsShotsFetch::Stalled))
                continue;
            // Only a cloud dictation falls back, and downloads its fallback only when it is not in place.
            if (!setup.cloud && (fetch == SettingsShotsFetch::FellBack || fetch == SettingsShotsFetch::FellBackDone)) continue;
            if (fetch == SettingsShotsFetch::FellBack &&
                !(setup.setup.dictationFallback && setup.setup.dictationFallback->downloadable()))
                continue;
            if (fetch == SettingsShotsFetch::Second && !(setup.setup.dictation.downloadable() && setup.setup.calls.downloadable()))
                continue;
            SettingsShotsState state = at(QStringLiteral("2-model-") + setup.name + QStringLiteral("-") + name, OnboardingWindow::Models);
            state.setup = setup;
            state.fetch = fetch;
            states.append(state);
        }
    for (const SettingsShotsSetup& setup : setups)
        for (const bool missing : {true, false}) {
            SettingsShotsState state = at(QStringLiteral("3-try-") + setup.name + (missing ? QStringLiteral("-all-missing") : QString()),
                                          OnboardingWindow::FirstDictation);
            state.setup = setup;
            state.mic = !missing;
            state.hotkey = !missing;
            state.wayland = missing;
            if (missing) state.keys = QStringLiteral("this is a Wayland session; global keys need X11");
            state.fetch = missing || !runs(setup.setup) ? SettingsShotsFetch::Offered : SettingsShotsFetch::Done;
            states.append(state);
        }
    return states;
}

// The first-run window in `state`, reached as the owner reaches it: the step
// shown first, then its buttons pressed and the answers coming in while it
// shows. Taken as it opens and at the smallest size it allows.
void settingsShotsOnboarding(QList<SettingsShots::Shot>& shots, const SettingsShotsState& state, const QString& theme) {
    using Fetch = SettingsShotsFetch;
    static const QString failure = QStringLiteral(
        "The speech model Whisper large-v3 turbo could not be downloaded from https://huggingface.co: the file that "
        "came did not match the hub's size and SHA-256, so it was thrown away; try again, or put its file "
        "ggml-large-v3-turbo-q5_0.bin in ~/.local/share/com.quillory.app/speech-models/"
        "openai_whisper-large-v3-v20240930_626MB yourself.");
    static const QString stall = QStringLiteral(
        "The speech model Whisper large-v3 turbo could not be downloaded from https://huggingface.co: the hub took the "
        "request for its file list but did not send it (nothing came for 60 s); try again, or put its file "
        "ggml-large-v3-turbo-q5_0.bin in ~/.local/share/com.quillory.app/speech-models/"
        "openai_whisper-large-v3-v20240930_626MB yourself.");
    ShotDictation dictation;
    dictation.active = state.hotkey && !state.keys;
    SettingsShots::HeldModel fetchGate, prepareGate;
    fetchGate.held = state.fetch == Fetch::Asking || state.fetch == Fetch::Halfway || state.fetch == Fetch::Second ||
                     state.fetch == Fetch::FellBack;
    prepareGate.held = state.fetch == Fetch::Preparing;
    if (state.fetch == Fetch::PrepareFailed)
        prepareGate.failure = QStringLiteral("Dictation's speech model Whisper large-v3 turbo could not be started: its speech "
                                             "server did not start or did not answer; its log is "
                                             "~/.config/quillory/speech-server-openai_whisper-large-v3-v20240930_626MB.log.");
    std::atomic<bool> fetched{false};
    Env env;
    if (state.wayland) env.set(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    if (state.setup.cloud) env.set(QStringLiteral("QUILLORY_DICTATION_ASR"), QStringLiteral("scribe"));
    DesktopPermissions permissions;
    permissions.microphone = [mic = state.mic] { return mic; };
    permissions.systemAudio = [mic = state.mic] { return mic; };
    permissions.keysUnavailable = [keys = state.keys] { return keys; };
    permissions.openSoundSettings = [found = state.soundSettings.value_or(true)] { return found; };
    permissions.env = env;
    OnboardingWindow::Services services;
    services.dictation = &dictation;
    services.permissions = permissions;
    services.env = env;
    // Once downloaded, the models are in place.
    services.checkSpeech = [setup = state.setup.setup, &fetched] {
        SpeechSetup now = setup;
        if (fetched)
            for (SpeechSetup::Use* use : {&now.dictation, &now.calls})
                if (use->downloadable()) use->modelPresent = true;
        return now;
    };
    services.modelSize = [unsized = state.fetch == Fetch::Asking](const QString& tag) -> std::optional<qint64> {
        if (unsized) return std::nullopt;
        return tag == QStringLiteral("large-v3_947MB") ? 1'081'140'203 : 574'041'195;
    };
    services.fetchModel = [fetch = state.fetch, &fetchGate, &fetched](const QString& tag,
                                                                      const std::function<void(qint64, qint64)>& progress) {
        if (fetch == Fetch::Failed) throw std::runtime_error(failure.toStdString());
        if (fetch == Fetch::Stalled) throw std::runtime_error(stall.toStdString());
        if (fetch == Fetch::Asking) fetchGate.prepare();
        const qint64 whole = tag == QStringLiteral("large-v3_947MB") ? 1'081'140'203 : 574'041'195;
        const bool fallingBack = fetch == Fetch::FellBack && tag == QStringLiteral("large-v3-v20240930_626MB");
        if (fetch == Fetch::Halfway || (fetch == Fetch::Second && tag == QStringLiteral("large-v3_947MB")) || fallingBack) {
            progress(212'400'000, whole);
            fetchGate.prepare();
        }
        progress(whole, whole);
        fetched = true;
    };
    services.prepareModel = [&prepareGate] { prepareGate.prepare(); };
    // The check answers (held while it is shown under way), or falls back;
    // a load that fails is the fallback's.
    services.checkCloud = [&prepareGate, fellBack = state.fetch == Fetch::FellBack || state.fetch == Fetch::FellBackDone ||
                                                     state.fetch == Fetch::PrepareFailed]() -> std::optional<QString> {
        if (!fellBack) {
            prepareGate.prepare();
            return std::nullopt;
        }
        return QStringLiteral("ElevenLabs refused the key (HTTP status 401); check it in Settings, AI & Privacy");
    };
    services.modelLoaded = [] { return false; };
    OnboardingWindow window(services);
    int checks = 0;
    QObject::connect(&window, &OnboardingWindow::speechChecked, &window, [&checks] { ++checks; });
    int micChecks = 0;
    QObject::connect(&window, &OnboardingWindow::micChecked, &window, [&micChecks] { ++micChecks; });
    int checksBefore = 0;
    window.show();
    for (int i = 0; i < 100 && !window.speechSetup(); ++i) settingsShotsSettle(20);
    settingsShotsSettle(30);
    const auto settled = [&]() -> bool {
        switch (state.fetch) {
        case Fetch::Offered: return true;
        case Fetch::Asking: return window.downloading();
        case Fetch::Halfway: return window.downloadProgress().first > 0 && window.downloadProgress().first < window.downloadProgress().second;
        case Fetch::Second: return window.downloadProgress().first > 574'041'195 && window.downloadProgress().first < window.downloadProgress().second;
        case Fetch::Preparing: return prepareGate.calls > 0;
        case Fetch::Failed:
        case Fetch::Stalled:
        case Fetch::PrepareFailed: return !window.downloadError().isEmpty();
        case Fetch::FellBack:
            return !window.cloudFallback().isEmpty() && window.downloadProgress().first > 0 &&
                   window.downloadProgress().first < window.downloadProgress().second;
        case Fetch::FellBackDone: return window.downloadDone() && !window.cloudFallback().isEmpty() && checks > checksBefore;
        case Fetch::Done: return window.downloadDone() && checks > checksBefore;
        }
        return true;
    };
    if (state.step == OnboardingWindow::FirstDictation && state.fetch == Fetch::Done) {
        // Prepared in the model step, then on to "Try it".
        window.showStep(OnboardingWindow::Models);
        settingsShotsSettle(30);
        checksBefore = checks;
        window.prepareModel();
        for (int i = 0; i < 200 && !settled(); ++i) settingsShotsSettle(20);
    }
    window.showStep(state.step);
    settingsShotsSettle(50);
    if (state.soundSettings) {
        for (QPushButton* allow : window.findChildren<QPushButton*>())
            if (allow->accessibleName() == QStringLiteral("Allow Microphone") && allow->isVisible()) allow->click();
        for (int i = 0; i < 100 && micChecks < 2; ++i) settingsShotsSettle(20);
        settingsShotsSettle(30);
    }
    if (state.step == OnboardingWindow::Models && state.fetch != Fetch::Offered) {
        checksBefore = checks;
        window.prepareModel();
        for (int i = 0; i < 200 && !settled(); ++i) settingsShotsSettle(20);
        settingsShotsSettle(50);
    }
    const QString name = QStringLiteral("onboarding-") + state.name + QStringLiteral("-") + theme;
    const auto shoot = [&](const QString& shotName) {
        // Texts that changed just now are laid out before the grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        const QImage image = window.grab().toImage();
        QStringList problems = SettingsShots::check(window, image);
        if (!settled()) problems.prepend(QStringLiteral("the state was not reached"));
        // The model step's and "Try it"'s sentences name only the buttons shown.
        if (state.step == OnboardingWindow::Models || state.step == OnboardingWindow::FirstDictation) {
            QStringList buttons;
            for (const QPushButton* button : window.findChildren<QPushButton*>())
                if (button->isVisible()) buttons << button->text();
            for (const QLabel* label : window.findChildren<QLabel*>())
                for (const QString& named : {QStringLiteral("Download now"), QStringLiteral("Load now"), QStringLiteral("Try again"),
                                             QStringLiteral("Check now"), QStringLiteral("Use Whisper")})
                    if (label->isVisible() && label->text().contains(named) && !buttons.contains(named))
                        problems << QStringLiteral("names a button not shown (%1): %2").arg(named, label->text());
        }
        shots.append({shotName, image, problems});
    };
    shoot(name);
    window.resize(window.minimumSize());
    settingsShotsSettle(50);
    shoot(name + QStringLiteral("-smallest"));
    fetchGate.release();
    prepareGate.release();
    QThreadPool::globalInstance()->waitForDone();
    settingsShotsSettle(10);
}

}  // namespace

namespace SettingsShots {

void HeldModel::prepare() {
    ++calls;
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !held; });
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}

void HeldModel::release() {
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    wake.notify_all();
}

QList<Shot> take(const QString& configFolder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configFolder);
    ShotSecretStore store;
    KeychainKeys::StoreOverride storeOverride(store);
    KeychainKeys::store(QStringLiteral("sk-shots"), CloudProvider::ElevenLabs);
    ConfigStore(configFolder + QStringLiteral("/quillory"))
        .saveMishearings({{QUuid::createUuid(), QStringLiteral("Quillory"), {QStringLiteral("quill ory"), QStringLiteral("quillery")}},
                          {QUuid::createUuid(), QStringLiteral("Kubernetes"), {QStringLiteral("cooper netties")}}});
    // A small library for the Projects and Vault panes.
    const QString library = configFolder + QStringLiteral("/Quillory Library");
    Settings::standard().set(QStringLiteral("contextRoot"), library);
    Settings::standard().set(QStringLiteral("audioRoot"), configFolder + QStringLiteral("/Recordings"));
    Settings::standard().set(QStringLiteral("calendarFolders"), configFolder + QStringLiteral("/no-calendars"));
    QDir().mkpath(library + QStringLiteral("/Projects"));
    QDir().mkpath(library + QStringLiteral("/Calls"));
    for (const QString& project : {QStringLiteral("Alpha launch"), QStringLiteral("Hiring")})
        AtomicFile::writeText(library + QStringLiteral("/Projects/") + project + QStringLiteral(".md"),
                              QStringLiteral("---\nstatus: active\n---\n\n# ") + project + QStringLiteral("\n"));
    AtomicFile::writeText(library + QStringLiteral("/Calls/2026-03-02 Standup.md"),
                          QStringLiteral("---\ntype: call\ndate: 2026-03-02T09:00:00\nprojects: [Alpha]\n---\n\n# Standup\n"));
    ShotDictation dictation;
    ShotCleanupServer server;
    ShotLocalModels models;
    ShellShots::Capture capture;
    capture.current.autoRecord = true;
    QList<Shot> shots;
    const QPalette original = QApplication::palette();
    auto shoot = [&](const QString& name, SettingsPane pane, const std::function<void(SettingsView&)>& prepare = {}) {
        SettingsView view(pane, {&capture, &dictation, &server, &models, configFolder + QStringLiteral("/quillory")});
        // The whole pane, editors and calendar rows included.
        view.resize(900, pane == SettingsPane::AI ? 1400 : pane == SettingsPane::Calls ? 800 : 660);
        view.show();
        settingsShotsSettle(250);
        settingsShotsSettleChecks(view);
        if (prepare) {
            prepare(view);
            settingsShotsSettle(100);
        }
        // Texts that changed just now are laid out before the grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.repaint();
        const QImage image = view.grab().toImage();
        shots.append({name, image, check(view, image)});
    };
    // A pane where the owner sees it: in the main window's reading column, at
    // the window's default size and at the smallest it allows.
    ShellShots::Actions actions;
    SettingsRoute route;
    bool inTray = true;
    auto shootInWindow = [&](const QString& name, SettingsPane pane) {
        MainWindow::Services services = ShellShots::services(capture, actions, route, library);
        services.settingsView = [&](SettingsPane shown, QWidget* parent) -> QWidget* {
            SettingsView::Services settings{&capture, &dictation, &server, &models, configFolder + QStringLiteral("/quillory")};
            settings.inTray = inTray;
            return new SettingsView(shown, settings, parent);
        };
        MainWindow window(services);
        window.open();
        // Then as tall as the whole pane, so that the check sees every row
        // at those widths.
        for (const QSize size : {QSize(880, 540), QSize(780, 470), QSize(880, 1500), QSize(780, 1500)}) {
            window.resize(size);
            window.state().showSettings(pane);
            settingsShotsSettle(250);
            settingsShotsSettleChecks(window);
            // Texts that changed just now are laid out before the grab.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            window.repaint();
            const QImage image = window.grab().toImage();
            shots.append({QStringLiteral("%1-window-%2%3").arg(name).arg(size.width()).arg(size.height() > 1000 ? "-full" : ""),
                          image, check(window, image)});
        }
    };
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(dark ? ShellShots::darkPalette() : QApplication::style()->standardPalette());
        const Settings defaults = Settings::standard();
        for (SettingsPane pane : SettingsPanes::all()) {
            if (pane == SettingsPane::AI) continue;
            shoot(QStringLiteral("settings-") + SettingsPanes::title(pane).toLower() + QStringLiteral("-") + theme, pane);
        }
        for (SettingsPane pane : SettingsPanes::all()) {
            if (pane == SettingsPane::AI) continue;
            shootInWindow(QStringLiteral("settings-") + SettingsPanes::title(pane).toLower() + QStringLiteral("-") + theme, pane);
        }
        // Where no tray host is, General says where Quillory is instead.
        inTray = false;
        shootInWindow(QStringLiteral("settings-general-no-tray-") + theme, SettingsPane::General);
        inTray = true;
        // The dictation model with the longest name, where the owner sees it.
        defaults.set(QStringLiteral("dictationModel"), QStringLiteral("parakeet-tdt-0.6b-v2-gated"));
        shootInWindow(QStringLiteral("settings-dictation-gated-") + theme, SettingsPane::Dictation);
        defaults.remove(QStringLiteral("dictationModel"));
        // Calendar hints asked for with no calendar to read.
        shoot(QStringLiteral("settings-calls-calendar-refused-") + theme, SettingsPane::Calls, [](SettingsView& view) {
            view.findChild<CallsPane*>()->setCalendarHints(true);
        });
        // A calendar folder that can be read, and the owner's address.
        shoot(QStringLiteral("settings-calls-calendar-folders-") + theme, SettingsPane::Calls, [&](SettingsView& view) {
            auto* calls = view.findChild<CallsPane*>();
            QDir().mkpath(configFolder + QStringLiteral("/Calendars/work"));
            calls->addCalendarFolder(configFolder + QStringLiteral("/Calendars"));
            calls->ownerEmailField()->setText(QStringLiteral("jan@example.com"));
            emit calls->ownerEmailField()->editingFinished();
            calls->setCalendarHints(true);
        });
        // Long folder names and an address, where the owner sees them.
        EventKitCalendarStore::setListedFolders(
            defaults, {configFolder + QStringLiteral("/Calendars/work-calendar-kept-in-sync-by-vdirsyncer"),
                       configFolder + QStringLiteral("/Calendars")});
        defaults.set(QStringLiteral("calendarOwnerEmail"), QStringLiteral("jan.kowalski@example.com"));
        shootInWindow(QStringLiteral("settings-calls-calendar-folders-") + theme, SettingsPane::Calls);
        defaults.set(QStringLiteral("calendarFolders"), configFolder + QStringLiteral("/no-calendars"));
        defaults.remove(QStringLiteral("calendarOwnerEmail"));
        defaults.remove(QStringLiteral("calendarHintsEnabled"));
        EngineMode::apply(EngineMode::Local, defaults);
        shoot(QStringLiteral("settings-ai-local-") + theme, SettingsPane::AI);
        shootInWindow(QStringLiteral("settings-ai-local-") + theme, SettingsPane::AI);
        // A model download under way, the advanced switches open.
        models.pull = LocalModelsInfo::Download{QStringLiteral("qwen3.5:9b"), QStringLiteral("1.2 GB of 5.0 GB (24%)"), 0.24};
        shoot(QStringLiteral("settings-ai-local-download-") + theme, SettingsPane::AI, [](SettingsView& view) {
            view.findChild<AdvancedSection*>()->disclosure()->click();
        });
        models.pull.reset();
        // No Ollama: the reason in words, the rows at the reading column's
        // width in a window of the default 880 px.
        models.runtime = QStringLiteral("not available: no Ollama is running and none is installed. Install Ollama, or "
                                        "start it if it is installed");
        models.tint = LocalModelsInfo::RuntimeTint::Warning;
        {
            SettingsView view(SettingsPane::AI, {&capture, &dictation, &server, &models, configFolder + QStringLiteral("/quillory")});
            view.resize(880 - 268, 1400);
            view.show();
            settingsShotsSettle(250);
            settingsShotsSettleChecks(view);
            // Texts that changed just now are laid out before the grab.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            view.repaint();
            const QImage image = view.grab().toImage();
            shots.append({QStringLiteral("settings-ai-local-no-ollama-880-") + theme, image, check(view, image)});
        }
        // As a fresh profile without Ollama shows it, where the owner sees it.
        shootInWindow(QStringLiteral("settings-ai-local-no-ollama-") + theme, SettingsPane::AI);
        models.runtime = QStringLiteral("running the copy inside Quillory");
        models.tint = LocalModelsInfo::RuntimeTint::Good;
        EngineMode::apply(EngineMode::Byok, defaults);
        shoot(QStringLiteral("settings-ai-byok-") + theme, SettingsPane::AI);
        shootInWindow(QStringLiteral("settings-ai-byok-") + theme, SettingsPane::AI);
        qputenv("QUILLORY_CALL_ASR", "scribe");
        EngineMode::apply(EngineMode::Custom, defaults);
        defaults.set(QStringLiteral("analysisEngine"), QStringLiteral("openrouter"));
        shoot(QStringLiteral("settings-ai-custom-pinned-") + theme, SettingsPane::AI);
        shootInWindow(QStringLiteral("settings-ai-custom-pinned-") + theme, SettingsPane::AI);
        qunsetenv("QUILLORY_CALL_ASR");
        EngineMode::apply(EngineMode::Local, defaults);
    }
    QApplication::setPalette(original);
    QThreadPool::globalInstance()->waitForDone();
    return shots;
}

QList<Shot> onboarding(bool dark) {
    QList<Shot> shots;
    const QPalette original = QApplication::palette();
    QApplication::setPalette(dark ? ShellShots::darkPalette() : QApplication::style()->standardPalette());
    for (const SettingsShotsState& state : settingsShotsStates())
        settingsShotsOnboarding(shots, state, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QApplication::setPalette(original);
    return shots;
}

}  // namespace SettingsShots
