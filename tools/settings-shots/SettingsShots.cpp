#include "SettingsShots.h"

#include "AIPane.h"
#include "AdvancedSection.h"
#include "AtomicFile.h"
#include "CallsPane.h"
#include "ConfigStore.h"
#include "CleanupServerControl.h"
#include "DictationControlling.h"
#include "EngineMode.h"
#include "KeychainKeys.h"
#include "LocalModelsInfo.h"
#include "OnboardingWindow.h"
#include "SecretStore.h"
#include "SettingsView.h"
#include "ShellShots.h"

#include <QAbstractButton>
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
    QString modelPath() const override { return QStringLiteral("~/.local/share/quillory/models/cleanup-0.6b-q8.gguf"); }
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
    QString cleanupModelLine() const override { return QStringLiteral("not downloaded yet"); }
    bool cleanupModelInstalled() const override { return false; }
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

// The first-run window at each step; the model step in each of its states.
void settingsShotsOnboarding(QList<SettingsShots::Shot>& shots, const QString& theme) {
    using Engine = SpeechSetup::Engine;
    const SpeechSetup::Use parakeet =
        settingsShotsUse(Engine::Parakeet, QStringLiteral("parakeet-tdt-0.6b-v3"), QStringLiteral("Parakeet v3"), false, false);
    const SpeechSetup::Use turbo = settingsShotsUse(Engine::Whisper, QStringLiteral("large-v3-v20240930_626MB"),
                                                    QStringLiteral("Whisper large-v3 turbo"), true, false);
    const SpeechSetup::Use calls =
        settingsShotsUse(Engine::Whisper, QStringLiteral("large-v3_947MB"), QStringLiteral("Whisper large-v3"), true, false);
    SpeechSetup::Use turboReady = turbo, callsReady = calls, turboMissing = turbo, callsMissing = calls;
    turboReady.modelPresent = callsReady.modelPresent = true;
    turboMissing.program = callsMissing.program = false;
    const SpeechSetup defaults{parakeet, calls, turbo};
    const SpeechSetup whisper{turbo, calls, {}};
    struct Variant {
        QString name;
        int step;
        bool mic;
        std::optional<QString> keys;
        bool wayland;
        QString model;  // "", "downloading", "ready", "failed"
        SpeechSetup setup;
        bool cloud;
    };
    const QString wayland = QStringLiteral("this is a Wayland session; global keys need X11");
    const QList<Variant> variants{
        {QStringLiteral("0-welcome"), 0, false, std::nullopt, false, {}, whisper, false},
        {QStringLiteral("1-permissions"), 1, false, QStringLiteral("cannot open the X display"), false, {}, whisper, false},
        {QStringLiteral("1-permissions-granted"), 1, true, std::nullopt, false, {}, whisper, false},
        {QStringLiteral("1-permissions-wayland"), 1, false, wayland, true, {}, whisper, false},
        {QStringLiteral("2-model-defaults-whisper-server"), 2, true, std::nullopt, false, {}, defaults, false},
        {QStringLiteral("2-model-whisper-dictation"), 2, true, std::nullopt, false, {}, whisper, false},
        {QStringLiteral("2-model-no-server"), 2, true, std::nullopt, false, {}, SpeechSetup{parakeet, callsMissing, {}}, false},
        {QStringLiteral("2-model-downloading"), 2, true, std::nullopt, false, QStringLiteral("downloading"), whisper, false},
        {QStringLiteral("2-model-ready"), 2, true, std::nullopt, false, QStringLiteral("ready"), SpeechSetup{turboReady, callsReady, {}}, false},
        {QStringLiteral("2-model-failed"), 2, true, std::nullopt, false, QStringLiteral("failed"), whisper, false},
        {QStringLiteral("2-model-cloud"), 2, true, std::nullopt, false, {}, SpeechSetup{SpeechSetup::cloud(), calls, {}}, true},
        {QStringLiteral("3-try-missing"), 3, false, wayland, true, {}, defaults, false},
        {QStringLiteral("3-try-ready"), 3, true, std::nullopt, false, QStringLiteral("ready"), SpeechSetup{turboReady, callsReady, {}}, false},
    };
    for (const Variant& v : variants) {
        ShotDictation dictation;
        dictation.active = v.mic && !v.keys;
        SettingsShots::HeldModel model;
        model.held = true;
        Env env;
        if (v.wayland) env.set(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        if (v.cloud) env.set(QStringLiteral("QUILLORY_DICTATION_ASR"), QStringLiteral("scribe"));
        DesktopPermissions permissions;
        permissions.microphone = [mic = v.mic] { return mic; };
        permissions.systemAudio = [mic = v.mic] { return mic; };
        permissions.keysUnavailable = [keys = v.keys] { return keys; };
        permissions.openSoundSettings = [] {};
        permissions.env = env;
        OnboardingWindow::Services services;
        services.dictation = &dictation;
        services.permissions = permissions;
        services.env = env;
        services.checkSpeech = [setup = v.setup] { return setup; };
        services.modelSize = [](const QString& tag) -> std::optional<qint64> {
            return tag == QStringLiteral("large-v3_947MB") ? 1'081'140'203 : 574'041'195;
        };
        // The dictation's model whole and part of the calls' (held there), or
        // a hub that sent the wrong file.
        services.fetchModel = [failed = v.model == QStringLiteral("failed"), &model](const QString& tag,
                                                                                  const std::function<void(qint64, qint64)>& progress) {
            if (failed)
                throw std::runtime_error(
                    "The speech model Whisper large-v3 turbo could not be downloaded from https://huggingface.co: the file that "
                    "came did not match the hub's size and SHA-256, so it was thrown away; try again, or put its file "
                    "ggml-large-v3-turbo-q5_0.bin in ~/.local/share/com.quillory.app/speech-models/"
                    "openai_whisper-large-v3-v20240930_626MB yourself.");
            if (tag != QStringLiteral("large-v3_947MB")) {
                progress(574'041'195, 574'041'195);
                return;
            }
            progress(212'400'000, 1'081'140'203);
            model.prepare();
        };
        services.prepareModel = [&model] { model.prepare(); };
        services.modelLoaded = [ready = v.model == QStringLiteral("ready") && v.step == 3] { return ready; };
        OnboardingWindow window(services);
        window.show();
        for (int i = 0; i < 100 && !window.speechSetup(); ++i) settingsShotsSettle(20);
        settingsShotsSettle(150);
        if (!v.model.isEmpty() && v.step == 2) {
            window.prepareModel();
            if (v.model != QStringLiteral("downloading")) model.release();
            for (int i = 0; i < 100 && v.model != QStringLiteral("downloading") && window.downloading(); ++i) settingsShotsSettle(20);
            for (int i = 0; i < 100 && v.model == QStringLiteral("downloading") && window.downloadProgress().second == 0; ++i)
                settingsShotsSettle(20);
        }
        window.showStep(v.step);
        settingsShotsSettle(250);
        window.repaint();
        const QImage image = window.grab().toImage();
        shots.append({QStringLiteral("onboarding-") + v.name + QStringLiteral("-") + theme, image, SettingsShots::check(window, image)});
        model.release();
        QThreadPool::globalInstance()->waitForDone();
        settingsShotsSettle(10);
    }
}

double settingsShotsLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The colour the widget draws its text in.
QColor settingsShotsTextColour(const QWidget* w) {
    const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (qobject_cast<const QLabel*>(w)) return w->palette().color(group, QPalette::WindowText);
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)) return w->palette().color(group, QPalette::Text);
    if (w->inherits("QPushButton") || w->inherits("QToolButton")) return w->palette().color(group, QPalette::ButtonText);
    return w->palette().color(group, QPalette::WindowText);
}

QString settingsShotsText(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return {};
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

double contrast(const QColor& a, const QColor& b) {
    const double la = settingsShotsLuminance(a), lb = settingsShotsLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList check(const QWidget& window, const QImage& image) {
    QStringList problems;
    struct Placed {
        const QWidget* widget;
        QRect rect;
        QString text;
    };
    QList<Placed> placed;
    const QRect frame = window.rect();
    const qreal ratio = image.width() / qreal(std::max(1, window.width()));
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        const QString text = settingsShotsText(w);
        if (text.trimmed().isEmpty() || w->inherits("SettingsSidebarRow")) continue;
        // Only what lies in a scroll area's view can be seen.
        QRect rect(w->mapTo(&window, QPoint(0, 0)), w->size());
        const QWidget* clip = w->parentWidget();
        bool hidden = false;
        while (clip && clip != &window) {
            if (clip->inherits("QAbstractScrollArea") || clip->objectName() == QStringLiteral("qt_scrollarea_viewport")) {
                const QRect view(clip->mapTo(&window, QPoint(0, 0)), clip->size());
                // Panes scroll down, never sideways: text past the right edge is lost.
                if (rect.right() > view.right() && rect.bottom() >= view.top() && rect.top() <= view.bottom())
                    problems << QStringLiteral("cut off at the right: ") + text;
                if (!view.intersects(rect)) hidden = true;
                rect = rect.intersected(view);
            }
            clip = clip->parentWidget();
        }
        if (hidden || rect.isEmpty()) continue;
        if (!frame.contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size())) && rect == QRect(w->mapTo(&window, QPoint(0, 0)), w->size()))
            problems << QStringLiteral("outside the window: ") + text;
        placed.append({w, rect, text});
        // The background: the commonest colour along the widget's top row.
        QHash<QRgb, int> counts;
        const int y = int(rect.top() * ratio);
        for (int x = int(rect.left() * ratio); x < int(rect.right() * ratio); ++x)
            if (image.rect().contains(x, y)) ++counts[image.pixel(x, y)];
        if (!counts.isEmpty() && !qobject_cast<const QLineEdit*>(w) && !w->inherits("QPushButton") &&
            !qobject_cast<const QComboBox*>(w)) {
            QRgb background = counts.constBegin().key();
            for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
                if (it.value() > counts.value(background)) background = it.key();
            const double c = contrast(settingsShotsTextColour(w), QColor(background));
            if (c < 3.0) problems << QStringLiteral("contrast %1:1: %2").arg(c, 0, 'f', 2).arg(text);
        }
    }
    for (int i = 0; i < placed.size(); ++i)
        for (int j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed.at(i);
            const Placed& b = placed.at(j);
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            if (a.rect.intersects(b.rect)) problems << QStringLiteral("overlap: ") + a.text + QStringLiteral(" / ") + b.text;
        }
    return problems;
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
        if (prepare) {
            prepare(view);
            settingsShotsSettle(100);
        }
        view.repaint();
        const QImage image = view.grab().toImage();
        shots.append({name, image, check(view, image)});
    };
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(dark ? ShellShots::darkPalette() : QApplication::style()->standardPalette());
        const Settings defaults = Settings::standard();
        for (SettingsPane pane : SettingsPanes::all()) {
            if (pane == SettingsPane::AI) continue;
            shoot(QStringLiteral("settings-") + SettingsPanes::title(pane).toLower() + QStringLiteral("-") + theme, pane);
        }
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
        defaults.set(QStringLiteral("calendarFolders"), configFolder + QStringLiteral("/no-calendars"));
        defaults.remove(QStringLiteral("calendarOwnerEmail"));
        defaults.remove(QStringLiteral("calendarHintsEnabled"));
        EngineMode::apply(EngineMode::Local, defaults);
        shoot(QStringLiteral("settings-ai-local-") + theme, SettingsPane::AI);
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
            view.repaint();
            const QImage image = view.grab().toImage();
            shots.append({QStringLiteral("settings-ai-local-no-ollama-880-") + theme, image, check(view, image)});
        }
        models.runtime = QStringLiteral("running the copy inside Quillory");
        models.tint = LocalModelsInfo::RuntimeTint::Good;
        EngineMode::apply(EngineMode::Byok, defaults);
        shoot(QStringLiteral("settings-ai-byok-") + theme, SettingsPane::AI);
        qputenv("QUILLORY_CALL_ASR", "scribe");
        EngineMode::apply(EngineMode::Custom, defaults);
        defaults.set(QStringLiteral("analysisEngine"), QStringLiteral("openrouter"));
        shoot(QStringLiteral("settings-ai-custom-pinned-") + theme, SettingsPane::AI);
        qunsetenv("QUILLORY_CALL_ASR");
        EngineMode::apply(EngineMode::Local, defaults);
        settingsShotsOnboarding(shots, theme);
    }
    QApplication::setPalette(original);
    QThreadPool::globalInstance()->waitForDone();
    return shots;
}

}  // namespace SettingsShots
