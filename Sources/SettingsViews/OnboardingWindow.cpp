#include "OnboardingWindow.h"

#include "ByteSize.h"
#include "DictationControlling.h"
#include "DownloadBar.h"
#include "HotkeyReference.h"
#include "Log.h"
#include "SettingsStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

namespace {

// Runs `work` on the shared pool and hands its answer to `done` on the
// interface thread, unless `owner` is gone by then.
template <typename Result>
void onboardingOffThread(QObject* owner, std::function<Result()> work, std::function<void(Result)> done) {
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)] {
        Result result = work();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done, result] {
            if (guard) done(result);
        }, Qt::QueuedConnection);
    });
}

// The latest progress of a download, handed from the worker to the
// interface thread at most one hand-over at a time.
struct OnboardingProgressMailbox {
    std::mutex mutex;
    qint64 done = 0;
    qint64 total = 0;
    bool posted = false;
};

// The numbered badge of a permission row; without a number, a plain dot.
class OnboardingBadge : public QWidget {
public:
    OnboardingBadge(int number, bool granted) : m_number(number), m_granted(granted) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_granted ? WindowPalette::accent() : WindowPalette::accentSoft());
        p.drawEllipse(rect());
        if (m_number < 0) return;
        p.setPen(m_granted ? QColor(Qt::white) : WindowPalette::accent());
        p.setFont(SettingsStyle::font(12, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    bool m_granted;
};

// A filled accent circle with a white check mark.
class OnboardingCheck : public QWidget {
public:
    explicit OnboardingCheck(int size) {
        setFixedSize(size, size);
        setAccessibleName(QStringLiteral("Granted"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(WindowPalette::accent());
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        const qreal s = width();
        QPainterPath tick;
        tick.moveTo(s * 0.28, s * 0.52);
        tick.lineTo(s * 0.44, s * 0.68);
        tick.lineTo(s * 0.73, s * 0.35);
        p.setPen(QPen(Qt::white, std::max(1.5, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
};

// A permission row's background: bgSoft in a rounded rectangle.
class OnboardingRowCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(WindowPalette::bgSoft());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

QLabel* onboardingBody(const QString& text, qreal size = 13, QColor colour = WindowPalette::ink2()) {
    return SettingsStyle::text(text, size, colour, QFont::Normal, true);
}

// "No speech ..." after a colon reads "no speech ...".
// A sentence going on after a colon: its first word in lower case, unless it
// is an abbreviation (a capital right after the first).
QString onboardingLowerFirst(QString text) {
    if (text.size() < 2 || !text.at(0).isUpper() || !text.at(1).isLower()) return text;
    text[0] = text.at(0).toLower();
    return text;
}

QVBoxLayout* onboardingStack(QWidget* view, int spacing) {
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop);
    return column;
}

}  // namespace

OnboardingWindow::OnboardingWindow(Services services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_dictation(m_services.dictation) {
    setWindowTitle(QStringLiteral("Welcome to Quillory"));
    setAutoFillBackground(true);
    QPalette white = WindowPalette::lightPalette(palette());
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFixedWidth(520);
    setMinimumHeight(kSmallest);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(28, 28, 28, 28);
    m_column->setSpacing(0);
    // A step taller than the window scrolls, as a dialog's page does, rather
    // than squeezing its lines; the buttons stay in reach below it.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("stepScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setPalette(white);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_column->addWidget(m_scroll, 1);
    auto* buttons = new QHBoxLayout;
    // Apart from a step that fills the window, whose last line may be a button too.
    buttons->setContentsMargins(0, 12, 0, 0);
    m_back = new QPushButton(QStringLiteral("Back"));
    m_back->setFlat(true);
    m_back->setAutoDefault(false);
    QPalette backPalette = m_back->palette();
    backPalette.setColor(QPalette::ButtonText, WindowPalette::ink2());
    m_back->setPalette(backPalette);
    m_main = new QPushButton;
    m_main->setDefault(true);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    buttons->addWidget(m_main);
    m_column->addLayout(buttons);
    connect(m_back, &QPushButton::clicked, this, [this] { showStep(m_step - 1); });
    connect(m_main, &QPushButton::clicked, this, [this] {
        if (m_step < FirstDictation) {
            showStep(m_step + 1);
            return;
        }
        m_services.defaults.set(QStringLiteral("onboardingDone"), true);
        accept();
    });

    m_axGranted = keysGranted();
    if (m_dictation) {
        connect(m_dictation, &DictationControlling::changed, this, [this] {
            const bool granted = keysGranted();
            if (granted == m_axGranted) return;
            m_axGranted = granted;
            if (m_step == Permissions || m_step == FirstDictation) rebuild();
        });
    }
    checkMicrophone(false);
    checkSpeech();
    rebuild();
}

bool OnboardingWindow::keysGranted() const {
    return m_services.permissions.keysUnavailable && !m_services.permissions.keysUnavailable().has_value() && m_dictation &&
           m_dictation->hotkeyActive();
}

bool OnboardingWindow::dictationLoaded() const {
    // A cloud dictation is in place once the service answered its check; a
    // model on this computer loaded for it says nothing of the service.
    if (m_setup && m_setup->dictation.engine == SpeechSetup::Engine::Cloud) return m_cloudAnswered;
    return m_dictationPrepared || (m_services.modelLoaded && m_services.modelLoaded());
}

QString OnboardingWindow::offeredButton() const {
    if (!m_setup || m_downloading || !m_downloadError.isEmpty() || everythingReady()) return {};
    const SpeechSetup::Use dictation = useNow(m_setup->dictation);
    const bool cloud = dictation.engine == SpeechSetup::Engine::Cloud;
    const bool downloads = dictation.downloadable() || useNow(m_setup->calls).downloadable();
    // A cloud check that fell back is over: its sentence says what to change.
    const bool loads = cloud ? !m_cloudAnswered && m_cloudFallback.isEmpty() : dictation.ready() && !dictationLoaded();
    if (!downloads && !loads) return {};
    // Named for what it does first: a check alone downloads nothing.
    if (downloads) return QStringLiteral("Download now");
    return cloud ? QStringLiteral("Check now") : QStringLiteral("Load now");
}

QString OnboardingWindow::shownButton() const {
    return m_downloadError.isEmpty() ? offeredButton() : fetchButton(Fetch::Failed);
}

OnboardingWindow::Fetch OnboardingWindow::fetchState() const {
    if (m_downloading) return m_fetchAt < m_fetchTags.size() ? Fetch::Downloading : Fetch::Starting;
    if (!m_downloadError.isEmpty()) return Fetch::Failed;
    return offeredButton().isEmpty() ? Fetch::Done : Fetch::Offered;
}

OnboardingWindow::Fetch OnboardingWindow::fetchState(const SpeechSetup::Use& use) const {
    const Fetch step = fetchState();
    if (step != Fetch::Downloading) return step;
    const qsizetype index = use.downloadable() ? m_fetchTags.indexOf(use.tag) : -1;
    if (index == m_fetchAt) return m_fetchListed ? Fetch::Downloading : Fetch::Asking;
    return index > m_fetchAt ? Fetch::Queued : Fetch::Waiting;
}

SpeechSetup::Use OnboardingWindow::useNow(const SpeechSetup::Use& use) const {
    SpeechSetup::Use now = use;
    // What the last check found until the next one answers, which it is not
    // asked for while the preparation runs.
    if (use.downloadable()) {
        const qsizetype index = m_fetchTags.indexOf(use.tag);
        if (index >= 0 && index < m_fetchAt) now.modelPresent = true;
    }
    return now;
}

bool OnboardingWindow::everythingReady() const {
    return m_setup && useNow(m_setup->calls).ready() && useNow(m_setup->dictation).ready() && dictationLoaded();
}

QString OnboardingWindow::serverMissingText(SpeechSetup::Engine engine) {
    if (engine == SpeechSetup::Engine::Parakeet)
        return QStringLiteral("No Parakeet speech server is set up on this computer: Parakeet needs a server program, or a "
                              "running server's port, set in Quillory's settings file.");
    return QStringLiteral("No speech server program is installed: install whisper.cpp's server program "
                          "(whisper-server) on your PATH, or set the port of a speech server that is already running.");
}

QString OnboardingWindow::soundHint(bool microphone, bool settingsOpened) {
    if (microphone)
        return settingsOpened
                   ? QStringLiteral("No microphone found. Switch one on in the sound settings that just opened, or plug one "
                                    "in; then press Allow again.")
                   : QStringLiteral("No microphone found, and no sound settings program to switch one on. Plug one in, or "
                                    "install pavucontrol; then press Allow again.");
    return settingsOpened
               ? QStringLiteral("The sound server offers nothing of your speakers. Check the output in the sound settings "
                                "that just opened; then press Allow again.")
               : QStringLiteral("The sound server offers nothing of your speakers, and no sound settings program is there "
                                "to check why. Install pavucontrol; then press Allow again.");
}

QString OnboardingWindow::modelText(const Heading& heading, Fetch fetch, bool fellBack) {
    if (heading.keyMissing && !heading.dictationCloud && !heading.callsCloud) {
        // Only what can run here is said to.
        if (heading.localMissing)
            return QStringLiteral("ElevenLabs, a cloud speech service, is chosen, but no ElevenLabs key is stored, so nothing is "
                                  "sent to it. Until a key is added in Settings, AI & Privacy, Quillory can transcribe only with "
                                  "speech models on this computer, and they need what is said below.");
        return QStringLiteral("ElevenLabs, a cloud speech service, is chosen, but no ElevenLabs key is stored, so nothing is sent "
                              "to it: Quillory transcribes with local speech models on this computer until a key is added in "
                              "Settings, AI & Privacy.");
    }
    if (!heading.dictationCloud && heading.callsCloud)
        return QStringLiteral("Quillory transcribes dictation with local speech models on this computer. Calls are set to "
                              "ElevenLabs, a cloud speech service: their audio is sent to its servers.");
    if (!heading.dictationCloud)
        return QStringLiteral("Quillory transcribes with local speech models on this computer. Your audio never goes to a server.");
    const QString service =
        heading.callsCloud
            ? QStringLiteral("Dictation and calls are set to ElevenLabs, a cloud speech service: their audio is sent to its servers.")
            : QStringLiteral("Dictation is set to ElevenLabs, a cloud speech service: your dictation audio is sent to its "
                             "servers.");
    // The check is over, or its answer is known: the card below says what came of it.
    if (fellBack && fetch != Fetch::Failed)
        return service + QStringLiteral(" When it gives no text, dictation falls back to a model on this computer.");
    switch (fetch) {
    case Fetch::Done: return service;
    case Fetch::Starting: return service + QStringLiteral(" Quillory is sending it one second of silence to see that it answers.");
    case Fetch::Queued:
    case Fetch::Asking:
    case Fetch::Downloading:
    case Fetch::Waiting:
        return service + QStringLiteral(" Once the calls' model has downloaded, Quillory sends it one second of silence to see "
                                        "that it answers.");
    case Fetch::Offered:
    case Fetch::Failed: break;
    }
    return service + QStringLiteral(" \"%1\" sends it one second of silence to see that it answers.").arg(heading.button);
}

QString OnboardingWindow::fallbackText(const QString& why, const std::optional<SpeechSetup::Use>& fallback, Fetch fetch) {
    const QString falls = why + QStringLiteral(". Dictation falls back to %1 on this computer")
                                    .arg(fallback ? fallback->name : QStringLiteral("its model"));
    switch (fetch) {
    case Fetch::Asking: return falls + QStringLiteral("; asking the model hub for its file list.");
    case Fetch::Queued:
    case Fetch::Downloading:
    case Fetch::Waiting: return falls + QStringLiteral("; downloading it now.");
    case Fetch::Starting: return falls + QStringLiteral("; starting it now.");
    case Fetch::Failed: return falls + QStringLiteral(", which could not be prepared.");
    case Fetch::Offered:
    case Fetch::Done: break;
    }
    return falls + QStringLiteral(", which is ready.");
}

QString OnboardingWindow::fetchButton(Fetch fetch) {
    return fetch == Fetch::Failed ? QStringLiteral("Try again") : QStringLiteral("Download now");
}

std::optional<qint64> OnboardingWindow::tagSize(const QString& tag) {
    // "large-v3_947MB": the size the model is published under.
    static const QRegularExpression named(QStringLiteral("_(\\d{1,6})MB$"));
    const QRegularExpressionMatch found = named.match(tag);
    if (!found.hasMatch()) return std::nullopt;
    return found.captured(1).toLongLong() * 1'000'000;
}

QString OnboardingWindow::useText(const SpeechSetup::Use& use, bool forCalls, bool loaded, Fetch fetch, const QString& shown) {
    // The service chosen for it is never asked without a key.
    if (use.cloudWithoutKey) {
        SpeechSetup::Use local = use;
        local.cloudWithoutKey = false;
        // It runs instead only where a server can be had for it.
        return (local.serverPossible()
                    ? QStringLiteral("No ElevenLabs key is stored, so this model on this computer runs instead of ElevenLabs. ")
                    : QStringLiteral("No ElevenLabs key is stored, and this model cannot run on this computer instead of "
                                     "ElevenLabs. ")) +
               useText(local, forCalls, loaded, fetch, shown);
    }
    using Engine = SpeechSetup::Engine;
    // The sentences name only the button the step shows.
    const QString button = shown.isEmpty() ? fetchButton(fetch) : shown;
    // While a preparation runs, dictation's model starts, or the cloud
    // service is checked, only after every download.
    const bool othersDownload = fetch == Fetch::Queued || fetch == Fetch::Downloading || fetch == Fetch::Waiting;
    if (use.engine == Engine::Cloud) {
        if (forCalls || loaded) return QStringLiteral("Sent to ElevenLabs, a cloud speech service.");
        if (fetch == Fetch::Starting) return QStringLiteral("Sent to ElevenLabs, a cloud speech service; checking now that it answers.");
        if (othersDownload)
            return QStringLiteral("Sent to ElevenLabs, a cloud speech service; checked once the calls' model has downloaded.");
        return QStringLiteral("Sent to ElevenLabs, a cloud speech service; %1 checks that it answers.").arg(button);
    }
    if (use.port) return QStringLiteral("Uses the speech server on port %1.").arg(use.port);
    if (!use.program) return serverMissingText(use.engine);
    if (use.modelPresent) {
        if (forCalls) return QStringLiteral("In place; the first call loads it.");
        if (loaded) return QStringLiteral("Ready.");
        if (fetch == Fetch::Starting) return QStringLiteral("In place; starting it now.");
        // Why is said below it, beside the button.
        if (fetch == Fetch::Failed) return QStringLiteral("In place, but it did not start: %1 starts it once more.").arg(button);
        if (othersDownload) return QStringLiteral("In place; it starts once the calls' model has downloaded.");
        return QStringLiteral("In place; it starts at the first dictation, or now with the button below.");
    }
    if (use.modelSet) return QStringLiteral("The model file named for it in Quillory's settings file is missing.");
    if (use.engine != Engine::Whisper) return QStringLiteral("Its model file is missing: put it in %1.").arg(use.folder);
    const QString orFirstCall = forCalls ? QStringLiteral(", or the first call does.") : QStringLiteral(".");
    switch (fetch) {
    // Nothing moves while the hub is asked: the bytes come after its list.
    case Fetch::Asking: return QStringLiteral("Asking the model hub for its file list; the download starts once it answers.");
    case Fetch::Downloading: return QStringLiteral("Downloading now.");
    case Fetch::Queued:
        return forCalls ? QStringLiteral("Downloads next, once dictation's model is in.")
                        : QStringLiteral("Downloads next, once the calls' model is in.");
    case Fetch::Waiting:
    case Fetch::Starting:
        // Chosen while the preparation was under way: it has no part in it,
        // and the button that fetches it shows only once that ends.
        return QStringLiteral("Not downloaded yet: chosen after the download under way began, it can be fetched here once "
                              "that ends") +
               orFirstCall;
    case Fetch::Done:
        // No button to name.
        return forCalls ? QStringLiteral("Not downloaded yet: the first call fetches it.")
                        : QStringLiteral("Not downloaded yet: the first dictation fetches it.");
    case Fetch::Offered:
    case Fetch::Failed: break;
    }
    return QStringLiteral("Not downloaded yet: %1 fetches it").arg(button) + orFirstCall;
}

QStringList OnboardingWindow::missing() const {
    QStringList items;
    if (!m_micGranted) items << QStringLiteral("A microphone: the audio server lists none.");
    const std::optional<QString> keys =
        m_services.permissions.keysUnavailable ? m_services.permissions.keysUnavailable() : std::optional<QString>(QString());
    if (keys) {
        items << QStringLiteral("The dictation hotkey: ") + (keys->isEmpty() ? QStringLiteral("it cannot work here.") : *keys + QLatin1Char('.'));
    } else if (!m_dictation || !m_dictation->hotkeyActive()) {
        // The button is on the permissions step.
        items << QStringLiteral("The dictation hotkey: it is not switched on; go Back to the permissions step and press Allow "
                                "under Accessibility.");
    }
    const QString model = QStringLiteral("The speech model: ");
    if (!m_setup) {
        items << model + QStringLiteral("still being checked.");
    } else if (m_downloading) {
        items << model + QStringLiteral("still loading.");
    } else if (!m_downloadError.isEmpty()) {
        // The speech model step's buttons are not on this step: Back leads there.
        items << model + QStringLiteral("it could not be prepared; go Back to the speech model step to try again.");
    } else if (SpeechSetup::Use dictation = m_setup->dictation; !dictation.ready()) {
        // What runs; the model step says why, and names the buttons.
        dictation.cloudWithoutKey = false;
        // The way out is on the model step.
        if (m_setup->whisperForDictation)
            items << model + QStringLiteral("%1 has no speech server on this computer; go Back to the speech model step to "
                                            "switch dictation to %2.")
                                 .arg(dictation.name, m_setup->whisperForDictation->name);
        else
            items << model + onboardingLowerFirst(useText(dictation, false, false, Fetch::Done));
    } else if (!dictationLoaded()) {
        // A cloud dictation that fell back lands its text through the model
        // on this computer, loaded by the check.
        if (dictation.engine != SpeechSetup::Engine::Cloud)
            items << model + QStringLiteral("not loaded yet; the first dictation loads it, or go Back to the speech model "
                                            "step to load it now.");
        else if (m_cloudFallback.isEmpty())
            items << model + QStringLiteral("ElevenLabs is not checked yet; go Back to the speech model step to check that it "
                                            "answers.");
    }
    return items;
}

void OnboardingWindow::showStep(int step) {
    m_step = std::clamp(step, int(Welcome), int(FirstDictation));
    rebuild();
    // The settings may have changed since: what the step says is read anew.
    if ((m_step == Models || m_step == FirstDictation) && !m_downloading) checkSpeech();
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // In front of the main window, with the keys, however it was opened.
    raise();
    activateWindow();
    if (m_services.prepareLibrary) {
        std::function<bool()> work = [prepare = m_services.prepareLibrary] {
            try {
                prepare();
            } catch (...) {
            }
            return true;
        };
        onboardingOffThread<bool>(this, std::move(work), [](bool) {});
    }
}

void OnboardingWindow::rebuild() {
    m_bar = nullptr;
    m_amount = nullptr;
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    switch (m_step) {
    case Welcome: m_view = welcomeView(); break;
    case Permissions: m_view = permissionsView(); break;
    case Models: m_view = modelsView(); break;
    default: m_view = firstDictationView(); break;
    }
    // The spare height goes below the step, not between its lines.
    if (auto* stack = qobject_cast<QVBoxLayout*>(m_view->layout())) stack->addStretch(1);
    m_scroll->setWidget(m_view);
    m_scroll->verticalScrollBar()->setValue(0);
    m_back->setVisible(m_step >= Permissions);
    m_main->setText(m_step == FirstDictation ? QStringLiteral("Start using Quillory") : QStringLiteral("Continue"));
    m_main->setDefault(true);
    fitStep();
}

void OnboardingWindow::fitStep() {
    // The step's height at the width it has, with the window's margins and
    // buttons around it; measured beside a scroll bar, since a step a line
    // too tall for its room gets one and wraps narrower still.
    const int inner = width() - m_column->contentsMargins().left() - m_column->contentsMargins().right() -
                      m_scroll->verticalScrollBar()->sizeHint().width();
    const int buttons = m_column->itemAt(1)->sizeHint().height();
    const int needed = m_view->heightForWidth(inner) + buttons + m_column->contentsMargins().top() +
                       m_column->contentsMargins().bottom();
    // Taller for a step that needs it, as far as the screen allows; what is
    // left over scrolls. The window never shrinks under the owner's hands.
    int room = std::max(int(kSmallest), needed);
    if (const QScreen* shown = screen()) room = std::max(int(kSmallest), std::min(room, shown->availableGeometry().height() - 48));
    if (!isVisible() || room > height()) resize(width(), room);
}

QWidget* OnboardingWindow::welcomeView() {
    auto* view = new QWidget;
    QVBoxLayout* column = onboardingStack(view, 12);
    auto* dot = new OnboardingBadge(-1, true);
    dot->setFixedSize(14, 14);
    column->addWidget(dot);
    QLabel* title = SettingsStyle::text(QStringLiteral("Your calls become notes.\nNothing leaves your computer."), 22, WindowPalette::ink(),
                                        QFont::Bold);
    column->addWidget(title);
    column->addWidget(onboardingBody(QStringLiteral(
        "Quillory records your calls in stereo (you left, them right), transcribes and summarizes them on this computer, and "
        "files everything into one folder you own. Dictation anywhere is included.")));
    return view;
}

QWidget* OnboardingWindow::permissionRow(int number, const QString& title, bool granted, const QString& why, QWidget* action) {
    auto* card = new OnboardingRowCard;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new OnboardingBadge(number, granted), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(SettingsStyle::text(title, 13.5, WindowPalette::ink(), QFont::DemiBold));
    texts->addWidget(onboardingBody(why, 12));
    texts->addStretch(1);
    row->addLayout(texts, 1);
    if (granted) {
        row->addWidget(new OnboardingCheck(20), 0, Qt::AlignTop);
        delete action;
    } else if (action) {
        row->addWidget(action, 0, Qt::AlignTop);
    }
    card->setAccessibleName(title);
    return card;
}

QWidget* OnboardingWindow::permissionsView() {
    auto* view = new QWidget;
    QVBoxLayout* column = onboardingStack(view, 14);
    column->addWidget(SettingsStyle::text(QStringLiteral("Three permissions"), 18, WindowPalette::ink(), QFont::Bold));
    auto allow = [](const QString& name) {
        auto* button = new QPushButton(QStringLiteral("Allow"));
        button->setAutoDefault(false);
        button->setAccessibleName(QStringLiteral("Allow ") + name);
        return button;
    };
    // After "Allow", a device still missing says what to do instead.
    const auto soundWhy = [this](const QString& why, bool microphone) {
        if (m_soundSettings == SoundSettings::NotAsked || (microphone ? m_micGranted : m_systemAudioGranted)) return why;
        return why + QLatin1Char('\n') + soundHint(microphone, m_soundSettings == SoundSettings::Opened);
    };
    QPushButton* mic = allow(QStringLiteral("Microphone"));
    connect(mic, &QPushButton::clicked, this, [this] { checkMicrophone(true); });
    column->addWidget(permissionRow(1, QStringLiteral("Microphone"), m_micGranted,
                                    soundWhy(QStringLiteral("Your side of a call and your dictations. That is all it is used for."),
                                             true),
                                    mic));
    QPushButton* output = allow(QStringLiteral("System audio"));
    connect(output, &QPushButton::clicked, this, [this] { checkMicrophone(true); });
    column->addWidget(permissionRow(2, QStringLiteral("System audio"), m_systemAudioGranted,
                                    soundWhy(QStringLiteral("The other side of a call. Your desktop's sound server hands it "
                                                            "over when a recording starts."),
                                             false),
                                    output));
    QWidget* keysAction = nullptr;
    QString keysWhy = QStringLiteral("Lets the dictation hotkey work anywhere and place text at your cursor.");
    if (const std::optional<QString> reason = m_services.permissions.keysReasonInsteadOfButton(); reason && !m_axGranted) {
        // No button can change this session: say why instead.
        keysWhy += QStringLiteral("\nNot here: ") + *reason + QLatin1Char('.');
    } else {
        QPushButton* keys = allow(QStringLiteral("Accessibility"));
        connect(keys, &QPushButton::clicked, this, &OnboardingWindow::allowAccessibility);
        keysAction = keys;
    }
    column->addWidget(permissionRow(3, QStringLiteral("Accessibility"), m_axGranted, keysWhy, keysAction));
    return view;
}

QWidget* OnboardingWindow::useRow(const QString& title, const SpeechSetup::Use& use, bool forCalls) {
    QString name = use.name;
    // The hub's size once a download asked it, the tag's own until then.
    if (const std::optional<qint64> size = m_sizes.contains(use.tag) ? m_sizes.value(use.tag) : tagSize(use.tag);
        use.downloadable() && size)
        name += QStringLiteral(" \u00B7 ") + ByteSize::text(*size);
    QString why = useText(useNow(use), forCalls, dictationLoaded(), fetchState(use), shownButton());
    if (!forCalls && use.engine == SpeechSetup::Engine::Cloud && !m_cloudFallback.isEmpty()) {
        const std::optional<SpeechSetup::Use> fallback = m_setup ? m_setup->dictationFallback : std::nullopt;
        why = fallbackText(m_cloudFallback, fallback,
                           fallback && fallback->downloadable() ? fetchState(useNow(*fallback)) : fetchState());
    }
    QWidget* action = nullptr;
    if (!forCalls && m_setup && m_setup->whisperForDictation) {
        // The default model has no server here, and Whisper has one: one click
        // switches dictation over, as the Dictation pane's picker does.
        why += QStringLiteral("\n") + m_setup->whisperForDictation->name +
               QStringLiteral(" can run here instead; Use Whisper switches dictation to it.");
        auto* instead = new QPushButton(QStringLiteral("Use Whisper"));
        instead->setAutoDefault(false);
        instead->setAccessibleName(QStringLiteral("Use Whisper for dictation"));
        connect(instead, &QPushButton::clicked, this, &OnboardingWindow::useWhisperForDictation);
        action = instead;
    }
    const bool done = useNow(use).ready() && (forCalls || dictationLoaded());

    auto* card = new OnboardingRowCard;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(SettingsStyle::text(title, 13.5, WindowPalette::ink(), QFont::DemiBold));
    QLabel* model = onboardingBody(name, 12, WindowPalette::ink());
    model->setObjectName(forCalls ? QStringLiteral("callsModel") : QStringLiteral("dictationModel"));
    texts->addWidget(model);
    QLabel* state = onboardingBody(why, 12);
    state->setObjectName(forCalls ? QStringLiteral("callsState") : QStringLiteral("dictationState"));
    texts->addWidget(state);
    row->addLayout(texts, 1);
    if (done) row->addWidget(new OnboardingCheck(20), 0, Qt::AlignTop);
    else if (action) row->addWidget(action, 0, Qt::AlignTop);
    card->setAccessibleName(title);
    return card;
}

QWidget* OnboardingWindow::modelState() {
    auto* state = new QWidget;
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto line = [](QWidget* first, QWidget* second = nullptr) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(first);
        if (second) row->addWidget(second);
        row->addStretch(1);
        return holder;
    };
    if (!m_setup) {
        column->addWidget(onboardingBody(QStringLiteral("Checking what is installed..."), 12));
        return state;
    }
    if (m_downloading) {
        m_bar = new DownloadBar;
        m_bar->setFixedWidth(120);
        m_bar->setAccessibleName(QStringLiteral("Downloading and preparing the model"));
        column->addWidget(line(m_bar, SettingsStyle::text(QStringLiteral("Downloading and preparing the model"), 12, WindowPalette::ink2())));
        m_amount = onboardingBody(QString(), 12);
        m_amount->setObjectName(QStringLiteral("downloadAmount"));
        column->addWidget(m_amount);
        showProgress(m_downloaded, m_downloadTotal);
        return state;
    }
    if (!m_downloadError.isEmpty()) {
        QLabel* error = onboardingBody(m_downloadError, 12, WindowPalette::redText());
        error->setObjectName(QStringLiteral("downloadError"));
        column->addWidget(error);
        auto* again = new QPushButton(QStringLiteral("Try again"));
        again->setAutoDefault(false);
        connect(again, &QPushButton::clicked, this, &OnboardingWindow::tryAgain);
        column->addWidget(again, 0, Qt::AlignLeft);
        return state;
    }
    if (everythingReady()) {
        column->addWidget(line(new OnboardingCheck(16), SettingsStyle::text(QStringLiteral("Model ready"), 13, WindowPalette::accent())));
        return state;
    }
    if (const QString offered = offeredButton(); !offered.isEmpty()) {
        auto* start = new QPushButton(offered);
        start->setAutoDefault(false);
        connect(start, &QPushButton::clicked, this, &OnboardingWindow::prepareModel);
        column->addWidget(start, 0, Qt::AlignLeft);
        return state;
    }
    if (m_downloadDone) {
        const SpeechSetup::Use dictation = useNow(m_setup->dictation);
        QStringList waiting;
        // A cloud dictation that fell back needs what its card says.
        if (!dictation.ready() || !m_cloudFallback.isEmpty()) waiting << QStringLiteral("dictation");
        if (!useNow(m_setup->calls).ready()) waiting << QStringLiteral("calls");
        column->addWidget(onboardingBody(QStringLiteral("Done; %1 still need%2 what is said above.")
                                             .arg(waiting.join(QStringLiteral(" and ")),
                                                  waiting.size() == 1 && waiting.first() == QStringLiteral("dictation")
                                                      ? QStringLiteral("s")
                                                      : QString()),
                                         12, WindowPalette::ink()));
    }
    return state;
}

QWidget* OnboardingWindow::modelsView() {
    auto* view = new QWidget;
    QVBoxLayout* column = onboardingStack(view, 12);
    column->addWidget(SettingsStyle::text(QStringLiteral("Speech model"), 18, WindowPalette::ink(), QFont::Bold));
    Heading heading;
    if (m_setup) {
        heading.dictationCloud = m_setup->dictation.engine == SpeechSetup::Engine::Cloud;
        heading.callsCloud = m_setup->calls.engine == SpeechSetup::Engine::Cloud;
        heading.keyMissing = m_setup->dictation.cloudWithoutKey || m_setup->calls.cloudWithoutKey;
        for (const SpeechSetup::Use& use : {m_setup->dictation, m_setup->calls})
            heading.localMissing = heading.localMissing || (use.engine != SpeechSetup::Engine::Cloud && !use.serverPossible());
    }
    heading.button = shownButton();
    column->addWidget(onboardingBody(modelText(heading, fetchState(), !m_cloudFallback.isEmpty())));
    if (m_setup) {
        column->addWidget(useRow(QStringLiteral("Dictation"), m_setup->dictation, false));
        column->addWidget(useRow(QStringLiteral("Calls"), m_setup->calls, true));
    }
    column->addWidget(modelState());
    return view;
}

QWidget* OnboardingWindow::firstDictationView() {
    auto* view = new QWidget;
    QVBoxLayout* column = onboardingStack(view, 12);
    column->addWidget(SettingsStyle::text(QStringLiteral("Try it"), 18, WindowPalette::ink(), QFont::Bold));
    const QStringList gaps = missing();
    QString how = QStringLiteral("Click into any text field, HOLD ") + HotkeyReference::pushToTalk.join(QStringLiteral(" or ")) +
                  QStringLiteral(", say a sentence, and release. ");
    how += gaps.isEmpty() ? QStringLiteral("The text lands where your cursor is.")
                          : QStringLiteral("The text lands where your cursor is once these are in place:");
    column->addWidget(onboardingBody(how));
    if (!gaps.isEmpty()) {
        QLabel* list = onboardingBody(QStringLiteral("• ") + gaps.join(QStringLiteral("\n• ")), 12, WindowPalette::ink());
        list->setObjectName(QStringLiteral("missing"));
        column->addWidget(list);
    }
    column->addWidget(onboardingBody(HotkeyReference::summary(), 12));
    column->addWidget(onboardingBody(QStringLiteral(
        "Calls take care of themselves: when an app starts using your microphone, Quillory records, transcribes when the call "
        "ends, and files the note. You will find everything in the app window and in your vault folder.")));
    return view;
}

// Both sound rows: the microphone and the speakers' monitor.
void OnboardingWindow::checkMicrophone(bool openSettingsWhenMissing) {
    std::function<bool()> mic = m_services.permissions.microphone;
    std::function<bool()> output = m_services.permissions.systemAudio;
    std::function<std::pair<bool, bool>()> check = [mic, output] {
        return std::pair<bool, bool>(mic && mic(), output && output());
    };
    std::function<bool()> openSettings = m_services.permissions.openSoundSettings;
    onboardingOffThread<std::pair<bool, bool>>(this, std::move(check), [this, openSettingsWhenMissing, openSettings](std::pair<bool, bool> found) {
        const auto [granted, outputGranted] = found;
        m_micGranted = granted;
        m_systemAudioGranted = outputGranted;
        if ((!granted || !outputGranted) && openSettingsWhenMissing)
            m_soundSettings = openSettings && openSettings() ? SoundSettings::Opened : SoundSettings::Missing;
        if (m_step == Permissions || m_step == FirstDictation) rebuild();
        emit micChecked();
    });
}

void OnboardingWindow::allowAccessibility() {
    if (m_dictation) m_dictation->armHotkey(true);
    QTimer::singleShot(1000, this, [this] {
        m_axGranted = keysGranted();
        if (m_step == Permissions) rebuild();
    });
}

void OnboardingWindow::checkSpeech() {
    if (!m_services.checkSpeech) return;
    std::function<SpeechSetup()> check = m_services.checkSpeech;
    const quint64 generation = ++m_speechCheck;
    onboardingOffThread<SpeechSetup>(this, std::move(check), [this, generation](SpeechSetup setup) {
        if (generation != m_speechCheck) return;
        m_setup = setup;
        if (!m_downloading) {
            m_fetchTags.clear();
            m_fetchAt = 0;
        }
        if (m_step == Models || m_step == FirstDictation) rebuild();
        emit speechChecked();
    });
}

void OnboardingWindow::useWhisperForDictation() {
    m_services.defaults.set(QStringLiteral("dictationModel"), SpeechSetup::dictationWhisperTag);
    m_dictationPrepared = false;
    m_downloadDone = false;
    checkSpeech();
}

void OnboardingWindow::tryAgain() {
    if (m_downloading) return;
    m_downloadError.clear();
    m_downloadDone = false;
    prepareModel();
}

void OnboardingWindow::prepareModel() {
    if (m_downloading || !m_downloadError.isEmpty() || !m_setup) return;
    const SpeechSetup setup = *m_setup;
    QStringList tags;
    for (const SpeechSetup::Use& use : {setup.dictation, setup.calls})
        if (use.downloadable() && !tags.contains(use.tag)) tags << use.tag;
    const SpeechSetup::Use& dictation = setup.dictation;
    const bool cloud = dictation.engine == SpeechSetup::Engine::Cloud;
    const bool load = cloud || dictation.ready() || dictation.downloadable();
    if (tags.isEmpty() && !load) return;
    m_downloading = true;
    m_downloaded = 0;
    m_downloadTotal = 0;
    m_fetchTags = tags;
    m_fetchAt = 0;
    m_fetchListed = false;
    m_cloudAnswered = false;
    m_cloudFallback.clear();
    if (m_step == Models) rebuild();
    // The transport reports every half megabyte; the step takes the latest
    // whenever the interface thread gets to it.
    auto mailbox = std::make_shared<OnboardingProgressMailbox>();
    QPointer<OnboardingWindow> guard(this);
    std::function<void(qint64, qint64)> report = [mailbox, guard](qint64 done, qint64 total) {
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->done = done;
            mailbox->total = total;
            if (mailbox->posted) return;
            mailbox->posted = true;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [mailbox, guard] {
            std::unique_lock lock(mailbox->mutex);
            const qint64 done = mailbox->done, total = mailbox->total;
            mailbox->posted = false;
            lock.unlock();
            if (guard) guard->showProgress(done, total);
        }, Qt::QueuedConnection);
    };
    // The hub is asked for the models' sizes only now that the owner asked
    // for the download; each size reaches the step as it comes.
    std::function<void(const QString&, qint64)> sized = [guard](const QString& tag, qint64 bytes) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, tag, bytes] {
            if (!guard) return;
            guard->m_sizes.insert(tag, bytes);
            if (guard->m_step == Models) guard->rebuild();
        }, Qt::QueuedConnection);
    };
    // Each next model, and the start once all are in, reach the step in
    // line with the bytes before them.
    std::function<void(qsizetype)> reached = [guard](qsizetype at) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, at] {
            if (!guard || !guard->m_downloading) return;
            guard->m_fetchAt = at;
            guard->m_fetchListed = false;
            if (guard->m_step == Models) guard->rebuild();
        }, Qt::QueuedConnection);
    };
    // A model's first progress comes once the hub sent its file list: until
    // then nothing downloads.
    std::function<void(qsizetype)> listed = [guard](qsizetype at) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, at] {
            if (!guard || !guard->m_downloading || guard->m_fetchAt != at || guard->m_fetchListed) return;
            guard->m_fetchListed = true;
            if (guard->m_step == Models) guard->rebuild();
        }, Qt::QueuedConnection);
    };
    // The cloud check gave no text: why, and the model on this computer that
    // dictation falls back to, when it downloads now.
    std::function<void(const QString&, const QString&)> fellBack = [guard](const QString& why, const QString& fallbackTag) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, why, fallbackTag] {
            if (!guard || !guard->m_downloading) return;
            guard->m_cloudFallback = why;
            if (!fallbackTag.isEmpty()) guard->m_fetchTags << fallbackTag;
            guard->m_fetchListed = false;
            if (guard->m_step == Models || guard->m_step == FirstDictation) guard->rebuild();
        }, Qt::QueuedConnection);
    };
    const std::optional<SpeechSetup::Use> fallback = cloud ? setup.dictationFallback : std::nullopt;
    std::function<QString()> work = [fetch = m_services.fetchModel, size = m_services.modelSize, prepare = m_services.prepareModel,
                                     checkCloud = m_services.checkCloud, report, sized, reached, listed, fellBack, tags, load,
                                     cloud, fallback]() -> QString {
        // What failed goes to the log too, cleaned as every line is: the
        // window shows only the sentence.
        QString stage = QStringLiteral("download");
        try {
            QList<qint64> known;
            for (const QString& tag : tags) {
                const std::optional<qint64> bytes = size ? size(tag) : std::nullopt;
                if (bytes) sized(tag, *bytes);
                known << bytes.value_or(0);
            }
            // One bar over every model: the ones done, this one, and the sizes
            // of those still to come as far as the hub said.
            qint64 before = 0;
            const auto download = [&](qsizetype at, const QString& tag, qint64 whole, qint64 later) {
                if (!fetch) throw std::runtime_error("No speech model can be downloaded in this build.");
                bool begun = false;
                fetch(tag, [&](qint64 done, qint64 total) {
                    if (!begun) listed(at);
                    begun = true;
                    if (total > 0) whole = total;
                    report(before + done, before + whole + later);
                });
                before += whole;
            };
            for (qsizetype i = 0; i < tags.size(); ++i) {
                qint64 later = 0;
                for (qsizetype j = i + 1; j < known.size(); ++j) later += known.at(j);
                if (i > 0) reached(i);
                download(i, tags.at(i), known.at(i), later);
            }
            if (!load) return {};
            if (!tags.isEmpty()) reached(tags.size());
            if (cloud) {
                stage = QStringLiteral("cloud check");
                if (!checkCloud) return QStringLiteral("No cloud speech service can be checked in this build.");
                const std::optional<QString> why = checkCloud();
                if (!why) return {};
                // As at every dictation the service gives no text for, the
                // model on this computer takes over: it is made ready now.
                Log::line(QStringLiteral("first-run window: the cloud check fell back to the model on this computer: ") + *why);
                const bool fetchFallback = fallback && fallback->downloadable() && !tags.contains(fallback->tag);
                fellBack(*why, fetchFallback ? fallback->tag : QString());
                if (fetchFallback) {
                    stage = QStringLiteral("download");
                    download(tags.size(), fallback->tag, 0, 0);
                    reached(tags.size() + 1);
                }
            }
            if (!prepare) return QStringLiteral("No speech model can be prepared in this build.");
            stage = QStringLiteral("start");
            prepare();
            return {};
        } catch (const std::exception& error) {
            const QString reason = QString::fromUtf8(error.what());
            Log::line(QStringLiteral("first-run window: the speech model's %1 failed: %2").arg(stage, reason));
            return reason.isEmpty() ? QStringLiteral("The speech model could not be prepared.") : reason;
        } catch (...) {
            Log::line(QStringLiteral("first-run window: the speech model's %1 failed").arg(stage));
            return QStringLiteral("The speech model could not be prepared.");
        }
    };
    onboardingOffThread<QString>(this, std::move(work), [this, load, cloud](QString error) {
        if (error.isEmpty()) {
            m_downloadDone = true;
            // What fell back loaded the model on this computer instead.
            m_cloudAnswered = cloud && m_cloudFallback.isEmpty();
            m_dictationPrepared = load && !m_cloudAnswered;
            m_fetchAt = m_fetchTags.size();
        } else {
            m_downloadError = error;
        }
        m_downloading = false;
        if (m_step == Models || m_step == FirstDictation) rebuild();
        // What is in place now.
        checkSpeech();
        emit modelSettled();
    });
}

QString OnboardingWindow::amountText(qint64 done, qint64 total, Fetch fetch, bool cloud) {
    if (total <= 0) return {};
    if (fetch == Fetch::Starting)
        return ByteSize::text(total) + (cloud ? QStringLiteral(" downloaded; checking that ElevenLabs answers.")
                                              : QStringLiteral(" downloaded; preparing the model."));
    // A whole file with the next one's size not known yet.
    if (done >= total) return ByteSize::text(total) + QStringLiteral(" downloaded.");
    return ByteSize::text(done) + QStringLiteral(" of ") + ByteSize::text(total) + QStringLiteral(" downloaded.");
}

void OnboardingWindow::showProgress(qint64 done, qint64 total) {
    m_downloaded = done;
    m_downloadTotal = total;
    if (m_bar) {
        // A known total fills the bar; before it, and while the whole model
        // loads, the bar only says that something is going on.
        const bool measured = total > 0 && done < total;
        m_bar->setRange(0, measured ? 1000 : 0);
        m_bar->setValue(measured ? int(std::clamp<qint64>(done * 1000 / total, 0, 1000)) : 0);
    }
    if (m_amount) {
        const QString text = amountText(done, total, fetchState(),
                                        m_setup && m_setup->dictation.engine == SpeechSetup::Engine::Cloud && m_cloudFallback.isEmpty());
        const bool grows = m_amount->isHidden() && !text.isEmpty();
        m_amount->setText(text);
        m_amount->setVisible(!text.isEmpty());
        // A line that appears makes the step taller.
        if (grows) QTimer::singleShot(0, this, [this] { fitStep(); });
    }
}

#include "moc_OnboardingWindow.cpp"
