#include "ReadingPane.h"

#include "CallFailures.h"
#include "FlowLayout.h"
#include "AtomicFile.h"
#include "AudioPlayerBar.h"
#include "CallReruns.h"
#include "Clock.h"
#include "Frontmatter.h"
#include "KnownNames.h"
#include "Log.h"
#include "NoteEditor.h"
#include "NoteParser.h"
#include "Owner.h"
#include "ProposalActions.h"
#include "ProposalNotices.h"
#include "QuilloryPaths.h"
#include "ReviewActions.h"
#include "Settings.h"
#include "SourceIcons.h"
#include "SummaryReceiptText.h"
#include "TranscriptView.h"
#include "WindowBox.h"
#include "WindowPalette.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <mutex>

namespace {
constexpr std::chrono::seconds kPaneSummaryDebounce{10};
// How long an opened note's read may take before the pane shows its header alone.
constexpr std::chrono::milliseconds kPaneLoadGrace{150};
const QString kPaneShowRawKey = QStringLiteral("transcriptShowRaw");

// A re-run's thread waits for the whole call run. Not on Qt's global pool:
// Qt 6.4 paints on it too, and on one core it has one thread, so a re-run
// there held every paint of the window until the run ended. Waited for when
// the application object goes, as Qt's pool is.
QThreadPool& rerunPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("pane-reruns"));
    }
    return *pool;
}

// Looks at a note's runs: quick, and never behind a paint or a long job of
// Qt's global pool, so a run's end shows as it happens.
QThreadPool& runLookPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("pane-run-looks"));
        pool->setMaxThreadCount(2);
    }
    return *pool;
}

QFont paneFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// Names and model text in a tooltip: shown as written, never as markup.
QString paneTooltip(const QString& text) {
    return text.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped());
}

// A box: a soft background and rounded corners; its layout gives the inset.
QFrame* paneBox(const QColor& background, int radius = 9) {
    auto* box = new WindowBox(background, radius);
    box->setObjectName(QStringLiteral("paneBox"));
    return box;
}

// The widget with `below` points of space under it and, when `maxWidth` is
// given, at most that wide at the leading edge.
QWidget* paneSpaced(QWidget* widget, int below, int maxWidth = 0) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, below);
    row->setSpacing(0);
    if (maxWidth > 0) widget->setMaximumWidth(maxWidth);
    row->addWidget(widget, 1);
    if (maxWidth > 0) row->addStretch(0);
    return holder;
}

// The least width a note's title keeps beside the date line; with less, the
// date line goes under it.
constexpr int kPaneTitleRoom = 300;

// The header, telling its new width before it lays itself out.
class PaneHeaderRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(int)> onWidth;

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (onWidth) onWidth(width());
        QWidget::resizeEvent(event);
    }
};

// A widget that takes clicks over its whole area.
class PaneClickRow : public QWidget {
public:
    PaneClickRow(std::function<void()> onClick, QWidget* parent = nullptr)
        : QWidget(parent), m_onClick(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// Rich text wrapped to the column. A layout pass asks its height for a width
// several times, and each answer lays the whole text out twice: answers are
// kept until the text, the font or the style changes.
class WrappedRichLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override {
        if (m_heightsText != text()) {
            m_heights.clear();
            m_heightsText = text();
        }
        const auto kept = m_heights.constFind(width);
        if (kept != m_heights.cend()) return *kept;
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        m_heights.clear();
        QLabel::changeEvent(event);
    }

private:
    mutable QString m_heightsText;
    mutable QHash<int, int> m_heights;
};
}  // namespace

struct ReadingPane::Loaded {
    quint64 generation = 0;
    QString path;
    // A look at the call's runs, asked with the read, and its number.
    RefusedRerun::Look look;
    quint64 runAsk = 0;
    QString guidance;
    NoteBody body;
    bool found = false;
    bool notText = false;  // there, but not UTF-8
    QByteArray digest;     // of the text, or of the bytes when they are no text
};

// The pane's asks after its call's run go on workers and end with the pane:
// one asking as the pane goes is waited for (a read of the note and a look
// at its lock file), a later one asks nothing of the re-runs.
struct ReadingPane::RunAskGuard {
    std::mutex mutex;
    bool paneGone = false;
};

ReadingPane::ReadingPane(Services services, QWidget* parent)
    : QScrollArea(parent), m_services(std::move(services)), m_runAskGuard(std::make_shared<RunAskGuard>()) {
    if (!m_services.root) m_services.root = [] { return QuilloryPaths::root(); };
    if (m_services.owner.isEmpty()) m_services.owner = Owner::name();
    if (!m_services.now) m_services.now = [] { return Clock::system().now(); };

    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setPalette(WindowPalette::lightPalette(palette()));
    setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("readingPaneContent"));
    m_content->setAutoFillBackground(true);
    m_content->setPalette(WindowPalette::lightPalette(m_content->palette()));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(30, 22, 30, 22);
    column->setSpacing(0);
    m_headerSlot = new QVBoxLayout;
    m_headerSlot->setSpacing(0);
    m_chipsSlot = new QVBoxLayout;
    m_chipsSlot->setSpacing(0);
    m_playerSlot = new QVBoxLayout;
    m_playerSlot->setSpacing(0);
    m_lower = new QVBoxLayout;
    m_lower->setSpacing(0);
    m_summarySlot = new QVBoxLayout;
    m_summarySlot->setSpacing(0);
    m_lowerEnd = new QVBoxLayout;
    m_lowerEnd->setSpacing(0);
    column->addLayout(m_headerSlot);
    column->addLayout(m_chipsSlot);
    column->addLayout(m_playerSlot);
    column->addLayout(m_lower);
    column->addLayout(m_summarySlot);
    column->addLayout(m_lowerEnd);
    m_transcript = new TranscriptView(m_content);
    column->addWidget(m_transcript);
    column->addStretch(1);
    setWidget(m_content);

    connect(m_transcript, &TranscriptView::seekRequested, this, &ReadingPane::seek);
    m_loadGrace.setSingleShot(true);
    m_loadGrace.setInterval(kPaneLoadGrace);
    connect(&m_loadGrace, &QTimer::timeout, this, &ReadingPane::showLoading);
    if (m_services.reruns) {
        connect(m_services.reruns, &CallReruns::summaryRegenState, this, &ReadingPane::onSummaryRegenState);
        connect(m_services.reruns, &CallReruns::runsUnderWayChanged, this, &ReadingPane::refreshRunUnderWay);
    }
    connect(ProposalNotices::instance(), &ProposalNotices::decidedElsewhere, this, [this](const QString& path) {
        if (m_note && m_note->url == path) reloadBody();
    });
}

ReadingPane::~ReadingPane() {
    std::lock_guard lock(m_runAskGuard->mutex);
    m_runAskGuard->paneGone = true;
}

QString ReadingPane::root() const { return m_services.root(); }

void ReadingPane::setNote(const StreamNote& note) {
    // A run that renamed the open note's file (its recording stays) moved
    // it: the same note, read again in place, and a re-run line follows it.
    const bool moved = m_note && m_note->id != note.id && m_note->sameRecording(note) && !QFileInfo::exists(m_note->url);
    if (moved && m_lastRerun && m_lastRerun->path == m_note->url) m_lastRerun->path = note.url;
    const bool fresh = !m_note || (m_note->id != note.id && !moved);
    m_note = note;
    if (fresh) {
        load();
        return;
    }
    rebuild();
    // A listing seen again may come from a file written since it was read.
    rereadIfChanged();
}

// --- Loading -------------------------------------------------------------

void ReadingPane::load() {
    m_body.reset();
    // Another note's run is not this one's: the read asks anew. A refusal
    // speaks of the runs of the note it was asked on, which nothing watches
    // once another is open.
    m_runUnderWay.reset();
    if (m_lastRerun && m_lastRerun->refused && m_lastRerun->path != m_note->url) m_lastRerun.reset();
    m_notText = false;
    m_rawBody.reset();
    m_reviewFlags.clear();
    m_summaryUpdating = m_services.reruns && m_services.reruns->isSummaryRegenPending(m_note->url);
    m_transcript->setPlayhead(0);
    startRead(Read::Fresh);
    // A read usually lands within milliseconds: until then the pane keeps its
    // last picture, so the new note is laid out and painted once rather than
    // first as a header over an empty column. A slow read shows the header.
    freezeContent(true);
    m_loadGrace.start();
}

void ReadingPane::freezeContent(bool frozen) {
    // The last note's picture takes no clicks or keys meant for it.
    if (frozen && m_content->isAncestorOf(QApplication::focusWidget())) setFocus();
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    m_content->setUpdatesEnabled(!frozen);
}

void ReadingPane::showLoading() {
    m_loadGrace.stop();
    if (!m_note) return;
    // The chips wait for the body: they list its speakers.
    rebuild(Header | Lower);
    if (m_chipsRow) m_chipsRow->hide();
    m_transcript->setTurns({}, std::nullopt);
    freezeContent(false);
}

void ReadingPane::reloadBody() {
    if (m_note) startRead(Read::Always);
}

void ReadingPane::rereadIfChanged() {
    if (m_note) startRead(Read::IfChanged);
}

void ReadingPane::startRead(Read kind) {
    // Reads finish in any order: each carries its number and only the newest
    // one is applied, whichever note it was for.
    if (m_readAsked) kind = std::max(kind, *m_readAsked);
    m_readAsked = kind;
    const quint64 generation = ++m_generation;
    const QString path = m_note->url;
    const auto reader = m_services.readBody;
    const quint64 runAsk = ++m_runAsks;
    const std::function<RefusedRerun::Look()> askRun = runLookAsk();
    auto* watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher, kind] {
        watcher->deleteLater();
        const Loaded loaded = watcher->result();
        if (loaded.generation != m_generation) {
            // A newer read shows the note; what this one found of its runs may still be news.
            if (applyRunLook(loaded.path, loaded.runAsk, loaded.look)) rebuild(Header | Lower);
            return;
        }
        m_readAsked.reset();
        applyRead(loaded, kind);
    });
    watcher->setFuture(QtConcurrent::run([generation, path, reader, runAsk, askRun] {
        Loaded loaded;
        loaded.generation = generation;
        loaded.path = path;
        loaded.runAsk = runAsk;
        if (askRun) loaded.look = askRun();
        // One read of the file serves the body, the guidance and the digest.
        const auto text = AtomicFile::readText(path);
        const auto bytes = text ? std::nullopt : AtomicFile::read(path);
        loaded.found = text || bytes;
        loaded.notText = !text && bytes;
        if (text)
            loaded.digest = QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char*>(text->utf16()), text->size() * qsizetype(sizeof(char16_t))),
                QCryptographicHash::Sha1);
        else if (bytes)
            loaded.digest = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha1);
        loaded.body = reader ? reader(path) : text ? NoteParser::bodyOfText(*text) : NoteBody{};
        loaded.guidance = text ? Frontmatter::value(*text, QStringLiteral("guidance")).value_or(QString()) : QString();
        loaded.guidance.replace(QLatin1String(" / "), QLatin1String("\n"));
        return loaded;
    }));
}

void ReadingPane::startRawRead(quint64 generation, bool fresh) {
    const std::optional<QString> raw = rawTranscriptPath();
    if (!raw || !showRaw()) {
        // Read again when "Raw" is chosen.
        if (fresh || raw) m_rawBody.reset();
        return;
    }
    const auto reader = m_services.readBody;
    auto* watcher = new QFutureWatcher<NoteBody>(this);
    connect(watcher, &QFutureWatcher<NoteBody>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation) return;
        m_rawBody = watcher->result();
        if (showRaw()) syncTranscript();
    });
    watcher->setFuture(QtConcurrent::run([path = *raw, reader] { return reader ? reader(path) : NoteParser::body(path); }));
}

void ReadingPane::applyRead(const Loaded& loaded, Read kind) {
    const bool fresh = kind == Read::Fresh;
    // What the read found of the runs counts whatever becomes of the rest.
    const bool runsChanged = applyRunLook(loaded.path, loaded.runAsk, loaded.look);
    if (!fresh) {
        // A note gone from under the pane keeps what it showed until the
        // window moves on to where it went.
        const bool same = !loaded.found || (kind == Read::IfChanged && loaded.digest == m_shownDigest);
        if (same) {
            if (runsChanged) rebuild(Header | Lower);
            return;
        }
    }
    // The guidance follows the file unless the owner is writing or has
    // written a draft of their own.
    const bool drafting = !fresh && ((m_guidance && m_guidance->isVisible()) || m_guidanceDraft != m_shownGuidance);
    if (!drafting) m_guidanceDraft = loaded.guidance;
    m_shownGuidance = loaded.guidance;
    m_shownDigest = loaded.digest;
    m_body = loaded.body;
    m_notText = loaded.notText;
    m_reviewFlags = loadReviewFlags(m_note->url);
    if (fresh && m_loadGrace.isActive()) {
        m_loadGrace.stop();
        rebuild(All);
        freezeContent(false);
    } else {
        rebuild(Chips | Lower);
    }
    // The raw transcript follows, when "Raw" shows it.
    startRawRead(loaded.generation, fresh);
}

QList<ReviewFlags::Flag> ReadingPane::loadReviewFlags(const QString& path) const {
    if (!ReviewFlags::enabled()) return {};
    const auto text = AtomicFile::readText(path);
    if (!text) return {};
    return ReviewFlags::flags(*text, DictationCleanup::knownNames(root()), m_services.owner);
}

void ReadingPane::onSummaryRegenState(const QString& path, bool pending) {
    if (!m_note || path != m_note->url || m_summaryUpdating == pending) return;
    m_summaryUpdating = pending;
    rebuild(Lower);
}

// --- Derived values ------------------------------------------------------

bool ReadingPane::showRaw() const { return Settings::standard().boolean(kPaneShowRawKey, false); }

void ReadingPane::setShowRaw(bool raw) {
    Settings::standard().set(kPaneShowRawKey, raw);
    // The raw transcript is read when it is first asked for.
    if (raw && !m_rawBody && m_body) startRawRead(m_generation, false);
    syncTranscript();
}

void ReadingPane::setSummaryCollapsed(bool collapsed) {
    m_summaryCollapsed = collapsed;
    rebuild(Lower);
}

QList<NoteBody::Turn> ReadingPane::visibleTurns() const {
    if (!m_body) return {};
    if (showRaw() && m_rawBody) return m_rawBody->turns;
    return m_body->turns;
}

std::optional<QString> ReadingPane::rawTranscriptPath() const {
    if (!m_note || m_note->audio.isEmpty()) return std::nullopt;
    const QString path = QuilloryPaths::rawTranscriptURL(m_note->audio);
    return QFileInfo::exists(path) ? std::optional<QString>(path) : std::nullopt;
}

QStringList ReadingPane::unassignedSpeakers() const {
    return m_body && m_note ? ReadingPaneText::unassignedSpeakers(m_body->turns, m_note->participants) : QStringList();
}

QStringList ReadingPane::renameTargets(const QString& excluding) const {
    return ReadingPaneText::renameTargets(m_note ? m_note->participants : QStringList(), unassignedSpeakers(),
                                          NoteEditor::existingPeople(root()), excluding);
}

// --- Re-runs and guidance ------------------------------------------------

void ReadingPane::rerun(const QString& asked, bool transcribes,
                        const std::function<QString(CallReruns*, const QString&, const QString&, const QString&)>& run) {
    if (!m_note || !m_services.reruns || m_regenerating) return;
    // Refused as pressed while another run is shown under way: asked only by
    // the worker, a worker late to start would find that run ended and run
    // again.
    if (const std::optional<CallRunUnderWay> other = m_runUnderWay) {
        const QDateTime now = m_services.now();
        m_lastRerun = Rerun{m_note->url, asked, transcribes, now, now, m_note->status, false, RefusedRerun(asked, now, *other)};
        rebuild(Header | Lower);
        // That run may have ended since it was last looked at.
        refreshRunUnderWay();
        return;
    }
    m_regenerating = true;
    m_lastRerun = Rerun{m_note->url, asked, transcribes, m_services.now(), std::nullopt, {}};
    rebuild(Header | Lower);
    CallReruns* reruns = m_services.reruns;
    const QString path = m_note->url;
    const QString owner = m_services.owner;
    const auto rootOf = m_services.root;
    // Where the note lies afterwards, the status the run left it at, and
    // whether it had failed before.
    struct Outcome {
        QString final;
        QString status;
        bool failedBefore = false;
        std::optional<CallRunUnderWay> refusedBy;
    };
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        m_regenerating = false;
        const Outcome outcome = watcher->result();
        if (m_lastRerun && m_lastRerun->path == path) {
            m_lastRerun->path = outcome.final;
            m_lastRerun->ended = m_services.now();
            m_lastRerun->status = outcome.status;
            m_lastRerun->failedBefore = outcome.failedBefore;
            if (outcome.refusedBy) m_lastRerun->refused = RefusedRerun(m_lastRerun->asked, m_lastRerun->started, *outcome.refusedBy);
        }
        rebuild(Header | Lower);
        // A refusing run may have ended before the refusal came back; and the
        // run that ended here is let go of as it happens.
        refreshRunUnderWay();
        // The run wrote the note: what it wrote shows. A note it renamed is
        // selected anew by the window.
        if (m_note && m_note->url == outcome.final) rereadIfChanged();
        emit mutated(path, outcome.final);
    });
    watcher->setFuture(QtConcurrent::run(&rerunPool(), [run, reruns, path, owner, rootOf] {
        const std::optional<StreamNote> before = NoteParser::streamNote(path, NoteKind::Call);
        Outcome outcome;
        outcome.failedBefore = before && before->status.endsWith(QLatin1String(" failed"));
        try {
            outcome.final = run(reruns, path, rootOf(), owner);
        } catch (const CallRunRefused& refused) {
            outcome.refusedBy = refused.run;
        }
        if (outcome.final.isEmpty()) outcome.final = path;
        const std::optional<StreamNote> listed = NoteParser::streamNote(outcome.final, NoteKind::Call);
        outcome.status = listed ? listed->status : QString();
        // A run that failed on a note it could not write tells it in its record alone.
        if (const auto failure = CallFailures().failure(outcome.final); failure && failure->statusUnwritten && !outcome.refusedBy)
            outcome.status = failure->stage == CallFailures::Stage::Analysis ? QStringLiteral("analysis failed")
                                                                             : QStringLiteral("transcription failed");
        return outcome;
    }));
}

void ReadingPane::waitForReruns() { rerunPool().waitForDone(); }

void ReadingPane::setSpeechModelDownload(const std::optional<QString>& model) {
    if (model == m_speechDownload) return;
    m_speechDownload = model;
    if (m_note && m_note->kind == NoteKind::Call) rebuild(Lower);
}

void ReadingPane::regenerate(const QString& asked) {
    // A note with turns has them analysed again; one without is transcribed.
    const bool transcribes = !m_body || m_body->turns.isEmpty();
    rerun(asked, transcribes, [](CallReruns* reruns, const QString& path, const QString& root, const QString& owner) {
        return reruns->regenerate(path, root, owner);
    });
}

void ReadingPane::retranscribe(const std::optional<QString>& language, const QString& asked) {
    rerun(asked, true, [language](CallReruns* reruns, const QString& path, const QString& root, const QString& owner) {
        return reruns->retranscribe(path, root, owner, language);
    });
}

void ReadingPane::scheduleSummaryRegen() {
    if (!m_note || !m_services.reruns) return;
    m_summaryUpdating = true;
    m_services.reruns->scheduleSummaryRegeneration(m_note->url, root(), m_services.owner, kPaneSummaryDebounce);
    rebuild(Lower);
}

void ReadingPane::saveGuidance() {
    if (!m_note) return;
    try {
        NoteEditor::setGuidance(m_note->url, m_guidanceDraft);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("guidance save failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void ReadingPane::openGuidance() {
    if (m_guidance) m_guidance->close();
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setPalette(WindowPalette::lightPalette(popup->palette()));
    popup->setAutoFillBackground(true);
    popup->setFixedWidth(380);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(WindowPalette::label(QStringLiteral("Guide the model"), 12, QFont::DemiBold, WindowPalette::ink()));
    column->addWidget(WindowPalette::label(
        QStringLiteral("What the transcript could not tell it: what an abbreviation means, who a speaker is, what the "
                       "call was really about. Kept with the note and applied on every re-run."),
        11, QFont::Normal, WindowPalette::ink2(), true));
    auto* editor = new QPlainTextEdit(popup);
    editor->setFont(paneFont(12));
    editor->setFixedHeight(90);
    editor->setPlainText(m_guidanceDraft);
    editor->setObjectName(QStringLiteral("guidanceEditor"));
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] { m_guidanceDraft = editor->toPlainText(); });
    column->addWidget(editor);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Save"), popup);
    auto* rewrite = new QPushButton(QStringLiteral("Rewrite summary"), popup);
    auto* full = new QPushButton(QStringLiteral("Re-run full analysis"), popup);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(rewrite);
    buttons->addWidget(full);
    column->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &ReadingPane::saveGuidance);
    connect(rewrite, &QPushButton::clicked, this, [this, popup] {
        saveGuidance();
        scheduleSummaryRegen();
        popup->close();
    });
    connect(full, &QPushButton::clicked, this, [this, popup] {
        saveGuidance();
        popup->close();
        regenerate(QStringLiteral("Re-run full analysis"));
    });
    m_guidance = popup;
    popup->adjustSize();
    popup->move(mapToGlobal(QPoint(qMax(0, width() - popup->width() - 30), 60)));
    popup->show();
    editor->setFocus();
}

// --- Edits ---------------------------------------------------------------

bool ReadingPane::mutate(const std::function<void()>& edit) {
    if (!m_note) return false;
    try {
        edit();
    } catch (const NoteEditor::WriteFailed&) {
        return false;  // the note editor logged it
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("note edit failed: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    const QString path = m_note->url;
    reloadBody();
    emit mutated(path, path);
    return true;
}

void ReadingPane::assignProject(const std::optional<QString>& project) {
    const QString path = m_note->url;
    mutate([&] { NoteEditor::assignProject(path, project, root()); });
}

void ReadingPane::rename(const QString& from, const QString& to) {
    const QString path = m_note->url;
    if (mutate([&] { NoteEditor::renameSpeaker(path, from, to, root()); })) scheduleSummaryRegen();
}

void ReadingPane::removeParticipant(const QString& name) {
    const QString path = m_note->url;
    if (mutate([&] { NoteEditor::removeParticipant(path, name, root()); })) scheduleSummaryRegen();
}

void ReadingPane::removeSpeaker(const QString& label) {
    const QString path = m_note->url;
    if (mutate([&] { NoteEditor::removeSpeakerTurns(path, label, root()); })) scheduleSummaryRegen();
}

void ReadingPane::addParticipant(const QString& name) {
    const QString path = m_note->url;
    mutate([&] { NoteEditor::addParticipant(path, name, root()); });
}

void ReadingPane::setSource(const QString& source) {
    const QString path = m_note->url;
    mutate([&] { NoteEditor::setSource(path, source, root()); });
}

void ReadingPane::decideProposal(bool confirm, const QString& id, const QString& name) {
    const QString path = m_note->url;
    const QString libraryRoot = root();
    CallReruns* reruns = m_services.reruns;
    const QString owner = m_services.owner;
    bool queued = false;
    const bool done = mutate([&] {
        queued = ProposalActions::apply(confirm ? ProposalDecision::Confirm : ProposalDecision::Dismiss, path, id, name,
                                        libraryRoot, [reruns, libraryRoot, owner](const QString& notePath) {
                                            if (reruns)
                                                reruns->scheduleSummaryRegeneration(notePath, libraryRoot, owner,
                                                                                    kPaneSummaryDebounce);
                                        });
    });
    if (done && queued) {
        m_summaryUpdating = true;
        rebuild(Lower);
    }
}

void ReadingPane::reviewCreatePage(const QString& name) {
    const QString path = m_note->url;
    mutate([&] { ReviewActions::createPage(path, name, root()); });
}

void ReadingPane::reviewAlias(const QString& misheard, const QString& canonical) {
    const QString path = m_note->url;
    if (mutate([&] { ReviewActions::aliasParticipant(path, misheard, canonical, root()); })) scheduleSummaryRegen();
}

void ReadingPane::reviewNotAName(const QString& name) {
    const QString path = m_note->url;
    if (mutate([&] { ReviewActions::markNotAName(path, name, root()); })) scheduleSummaryRegen();
}

void ReadingPane::openPrompt(ReadingPaneText::PromptKind kind, const QString& from) {
    if (m_prompt) m_prompt->close();
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(ReadingPaneText::promptTitle(kind, from));
    dialog->setLabelText(ReadingPaneText::promptTitle(kind, from));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setOkButtonText(QStringLiteral("Save"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    if (auto* field = dialog->findChild<QLineEdit*>()) field->setPlaceholderText(QStringLiteral("Name"));
    connect(dialog, &QInputDialog::textValueSelected, this, [this, kind, from](const QString& text) {
        runPromptFor(kind, from, text);
    });
    m_prompt = dialog;
    m_promptKind = kind;
    m_promptFrom = from;
    dialog->open();
}

void ReadingPane::runPrompt(const QString& typed) {
    if (!m_prompt) return;
    const auto kind = m_promptKind;
    const QString from = m_promptFrom;
    m_prompt->close();
    runPromptFor(kind, from, typed);
}

void ReadingPane::runPromptFor(ReadingPaneText::PromptKind kind, const QString& from, const QString& typed) {
    m_prompt = nullptr;
    const QString name = ReadingPaneText::typedName(typed);
    if (name.isEmpty() || !m_note) return;
    const QString path = m_note->url;
    const QString libraryRoot = root();
    switch (kind) {
    case ReadingPaneText::PromptKind::NewProject:
        mutate([&] {
            NoteEditor::createProject(name, libraryRoot);
            NoteEditor::assignProject(path, name, libraryRoot);
        });
        return;
    case ReadingPaneText::PromptKind::AddPerson:
        if (mutate([&] {
                NoteEditor::ensurePersonPage(name, libraryRoot);
                NoteEditor::addParticipant(path, name, libraryRoot);
            }))
            scheduleSummaryRegen();
        return;
    case ReadingPaneText::PromptKind::RenameToNewPerson:
        if (mutate([&] {
                NoteEditor::ensurePersonPage(name, libraryRoot);
                NoteEditor::renameSpeaker(path, from, name, libraryRoot);
            }))
            scheduleSummaryRegen();
        return;
    }
}

void ReadingPane::activateSummaryLink(const QString& link) {
    // Model text: only receipts act; any other link opens nothing.
    if (const auto seconds = SummaryReceiptText::seconds(link)) seek(*seconds);
}

void ReadingPane::seek(double seconds) {
    emit seekRequested(seconds);
    if (m_player) m_player->requestSeek(seconds);
}

// --- Player and transcript -----------------------------------------------

void ReadingPane::syncPlayer() {
    const QString audio = m_note ? m_note->audio : QString();
    const std::optional<QString> path = audio.isEmpty() ? std::nullopt : QuilloryPaths::audioURL(audio, root());
    if (m_player && path && m_player->path() == *path) return;
    if (m_player) {
        m_playerSlot->removeWidget(m_player);
        delete m_player;
        m_player = nullptr;
    }
    m_transcript->setPlayhead(0);
    if (!path) return;
    m_player = new AudioPlayerBar(*path, false, m_content);
    m_player->setContentsMargins(0, 0, 0, 16);
    m_playerSlot->addWidget(m_player);
    connect(m_player, &AudioPlayerBar::playheadChanged, m_transcript, &TranscriptView::setPlayhead);
}

void ReadingPane::syncTranscript() {
    const QList<NoteBody::Turn> turns = visibleTurns();
    const std::optional<QString> owner =
        m_note && !m_note->participants.isEmpty() ? std::optional<QString>(m_note->participants.front()) : std::nullopt;
    const double playhead = m_transcript->playhead();
    m_transcript->setTurns(turns, owner);
    m_transcript->setPlayhead(playhead);
}

// --- Sections ------------------------------------------------------------

void ReadingPane::clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The keys stay in the pane: hiding the focused button would
            // hand them on to the next widget in line, the search field.
            if (w->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void ReadingPane::rebuild(int parts) {
    if (parts & Lower) {
        clearLayout(m_lower);
        clearLayout(m_lowerEnd);
    }
    if (!m_note) {
        if (m_header) m_header->hide();
        if (m_chipsRow) m_chipsRow->hide();
        if (m_summary) m_summary->hide();
        m_transcript->setTurns({}, std::nullopt);
        return;
    }
    if (parts & Header) {
        syncPlayer();
        updateHeader();
    }
    // The menu decides from what the lower part shows too: the body, the
    // re-runs, a download.
    if (parts & (Header | Lower)) updateRerunMenu();
    if (parts & Chips) updateChips();
    if (parts & Lower) {
        const StreamNote& note = *m_note;
        if (note.kind == NoteKind::Call && ReadingPaneText::showsProcessingBox(processingFacts()))
            m_lower->addWidget(buildProcessingBox());
        if (ReviewFlags::enabled() && note.kind == NoteKind::Call && !m_reviewFlags.isEmpty())
            m_lower->addWidget(buildReviewBox());
        if (m_notText) {
            QWidget* hint = buildHint(QStringLiteral("\u26A0"), QStringLiteral("This note cannot be shown: it is not UTF-8 text. "
                                                                               "Quillory leaves it as it is."));
            hint->setObjectName(QStringLiteral("notTextHint"));
            m_lower->addWidget(hint);
        }
        if (const auto hint = note.completenessHint()) m_lower->addWidget(buildHint(QStringLiteral("\u26A0"), *hint));
        if (const auto hint = note.attributionHint()) m_lower->addWidget(buildHint(QStringLiteral("\U0001F50A"), *hint));
        updateSummary();
        if (m_body && !m_body->summary && m_body->turns.isEmpty())
            if (QWidget* free = buildFreeText()) m_lowerEnd->addWidget(free);
    }
    if (parts & Chips) syncTranscript();
}

void ReadingPane::buildHeader() {
    // Built once and kept: each note only changes its texts and which parts show.
    // The title keeps a readable width: when the switch and the date would
    // squeeze it, they go under it, and the re-run and trash buttons stay at
    // the top right.
    auto* header = new PaneHeaderRow(m_content);
    m_header = header;
    m_header->setObjectName(QStringLiteral("paneHeader"));
    auto* grid = new QGridLayout(m_header);
    grid->setContentsMargins(0, 0, 0, 8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    m_title = WindowPalette::label(QString(), 17, QFont::Bold, WindowPalette::ink(), true);
    m_title->setObjectName(QStringLiteral("paneTitle"));
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title->setMinimumWidth(120);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(m_title, 0, 0, Qt::AlignTop);
    auto* meta = new QWidget(m_header);
    meta->setObjectName(QStringLiteral("paneHeaderMeta"));
    auto* row = new QHBoxLayout(meta);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rawSwitch = new QWidget(meta);
    m_rawSwitch->setObjectName(QStringLiteral("cleanRawSwitch"));
    m_rawSwitch->setFixedWidth(104);
    auto* pair = new QHBoxLayout(m_rawSwitch);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(0);
    auto* group = new QButtonGroup(m_rawSwitch);
    for (bool value : {false, true}) {
        auto* button = new QToolButton(m_rawSwitch);
        button->setText(value ? QStringLiteral("Raw") : QStringLiteral("Clean"));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFont(paneFont(11));
        group->addButton(button);
        pair->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, value] { setShowRaw(value); });
        m_rawButtons[value ? 1 : 0] = button;
    }
    row->addWidget(m_rawSwitch, 0, Qt::AlignTop);
    m_rawSwitchGap = new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addSpacerItem(m_rawSwitchGap);
    m_date = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::ink2());
    m_date->setObjectName(QStringLiteral("paneDate"));
    row->addWidget(m_date, 0, Qt::AlignTop);
    grid->addWidget(meta, 0, 1, Qt::AlignTop);
    m_rerun = new QToolButton(m_header);
    m_rerun->setObjectName(QStringLiteral("rerunMenu"));
    m_rerun->setIcon(WindowPalette::symbol(WindowPalette::Symbol::Reload));
    m_rerun->setAutoRaise(true);
    m_rerun->setPopupMode(QToolButton::InstantPopup);
    m_rerun->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // A button under a style sheet no longer takes the pane's palette: its
    // face under the pointer would be the desktop's, dark in a dark theme,
    // under a symbol drawn for the pane's light surfaces.
    m_rerun->setPalette(WindowPalette::lightPalette(m_rerun->palette()));
    m_rerun->setToolTip(QStringLiteral("Regenerate the analysis or the whole transcript"));
    auto* menu = new QMenu(m_rerun);
    // An item that is off says why when pointed at.
    menu->setToolTipsVisible(true);
    m_rerunAnalysis = menu->addAction(QStringLiteral("Re-run analysis"));
    connect(m_rerunAnalysis, &QAction::triggered, this, [this] { regenerate(m_rerunAnalysis->text()); });
    const std::pair<const char*, std::optional<QString>> languages[] = {
        {"Re-transcribe from audio", std::nullopt},
        {"Re-transcribe as English", QStringLiteral("en")},
        {"Re-transcribe as Polish", QStringLiteral("pl")},
    };
    for (const auto& [text, language] : languages) {
        QAction* item = menu->addAction(QString::fromLatin1(text));
        connect(item, &QAction::triggered, this, [this, language, item] { retranscribe(language, item->text()); });
        m_retranscribe << item;
    }
    // Added to the menu only in developer mode; kept here in between.
    m_reviewSeparator = new QAction(m_rerun);
    m_reviewSeparator->setSeparator(true);
    m_reviewReport = new QAction(QStringLiteral("Review report..."), m_rerun);
    connect(m_reviewReport, &QAction::triggered, this, &ReadingPane::reviewReportRequested);
    m_rerun->setMenu(menu);
    grid->addWidget(m_rerun, 0, 2, Qt::AlignTop);
    auto* trash = new QToolButton(m_header);
    trash->setObjectName(QStringLiteral("trashButton"));
    trash->setIcon(WindowPalette::symbol(WindowPalette::Symbol::Trash));
    trash->setAutoRaise(true);
    trash->setToolTip(QStringLiteral("Move note and audio to Trash"));
    connect(trash, &QToolButton::clicked, this, &ReadingPane::deleteRequested);
    grid->addWidget(trash, 0, 3, Qt::AlignTop);
    header->onWidth = [grid, meta, trash, this](int width) {
        const int beside = meta->sizeHint().width() + m_rerun->sizeHint().width() + trash->sizeHint().width() +
                           3 * grid->horizontalSpacing();
        // Under the title when the title would take more than two lines
        // beside them, or more than one in less than its room.
        const int room = width - beside;
        const int lines = m_title->heightForWidth(std::max(1, room)) / std::max(1, m_title->fontMetrics().lineSpacing());
        const bool under = lines > 2 || (lines > 1 && room < kPaneTitleRoom);
        if (under == (grid->itemAtPosition(1, 0) != nullptr)) return;
        grid->removeWidget(meta);
        if (under)
            grid->addWidget(meta, 1, 0, 1, 4, Qt::AlignLeft | Qt::AlignTop);
        else
            grid->addWidget(meta, 0, 1, Qt::AlignTop);
    };
    m_headerSlot->addWidget(m_header);
}

void ReadingPane::updateHeader() {
    if (!m_header) buildHeader();
    const StreamNote& note = *m_note;
    // The title as the list shows it: without the file name's time stamp.
    m_title->setText(note.displayTitle());
    const bool call = note.kind == NoteKind::Call;
    const bool switchable = call && rawTranscriptPath();
    if (switchable) {
        const bool raw = showRaw();
        m_rawButtons[0]->setChecked(!raw);
        m_rawButtons[1]->setChecked(raw);
    }
    m_rawSwitch->setVisible(switchable);
    if (m_rawSwitchGap->sizeHint().width() != (switchable ? 8 : 0)) {
        m_rawSwitchGap->changeSize(switchable ? 8 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        m_rawSwitch->parentWidget()->layout()->invalidate();
    }
    const ReadingPaneText::DateLine line = ReadingPaneText::dateLine(note);
    m_date->setText(line.text);
    m_date->setToolTip(line.help);
    QMenu* menu = m_rerun->menu();
    const bool reviewing = ReviewFlags::enabled();
    if (reviewing != menu->actions().contains(m_reviewReport)) {
        if (reviewing) {
            menu->addAction(m_reviewSeparator);
            menu->addAction(m_reviewReport);
        } else {
            menu->removeAction(m_reviewSeparator);
            menu->removeAction(m_reviewReport);
        }
    }
    m_rerun->setVisible(call && !note.audio.isEmpty());
    // Another date line may leave the title more room, or less.
    static_cast<PaneHeaderRow*>(m_header)->onWidth(m_header->width());
    m_header->show();
}

ReadingPaneText::ProcessingFacts ReadingPane::processingFacts() const {
    ReadingPaneText::ProcessingFacts facts;
    facts.status = m_note->status;
    facts.ageSeconds = m_note->date.isValid() ? double(m_note->date.secsTo(m_services.now())) : 0;
    facts.regenerating = m_regenerating;
    facts.rerunOfThisNote = m_regenerating && m_lastRerun && m_lastRerun->path == m_note->url;
    facts.rerunTranscribes = facts.rerunOfThisNote && m_lastRerun->transcribes;
    const std::optional<QString> audio =
        m_note->audio.isEmpty() ? std::nullopt : QuilloryPaths::audioURL(m_note->audio, root());
    facts.recordingOnDisk = audio && QFileInfo(*audio).isFile();
    facts.holdsTranscript = m_body && !m_body->turns.isEmpty();
    facts.downloading = m_speechDownload;
    if (m_speechDownload && m_services.reruns) facts.callModel = m_services.reruns->callSpeechModel();
    facts.underWay = m_runUnderWay;
    facts.refusal = !m_regenerating && m_lastRerun && m_lastRerun->path == m_note->url && m_lastRerun->refused &&
                    m_lastRerun->refused->line();
    const CallFailures failures;
    const std::optional<CallFailures::Failure> failure = failures.failure(m_note->url);
    facts.failedUnwritten = failure && failure->statusUnwritten;
    facts.unapplied = failures.unapplied(m_note->url);
    return facts;
}

std::function<RefusedRerun::Look()> ReadingPane::runLookAsk() const {
    if (!m_note || m_note->kind != NoteKind::Call || !m_services.reruns) return {};
    return [guard = m_runAskGuard, reruns = m_services.reruns, path = m_note->url, root = root()]() -> RefusedRerun::Look {
        std::lock_guard lock(guard->mutex);
        if (guard->paneGone) return {};
        RefusedRerun::Look look;
        look.underWay = reruns->runUnderWay(path, root, &look.left);
        if (look.underWay) return look;
        // The status a run left, read between two looks that find none: a
        // run begun between them is not taken for the last one's end.
        const std::optional<QString> text = AtomicFile::readText(path);
        RefusedRerun::Look again;
        again.underWay = reruns->runUnderWay(path, root, &again.left);
        if (!again.underWay && text) again.status = Frontmatter::value(*text, QStringLiteral("status")).value_or(QString());
        // A note moved away under its run (renamed by it) tells nothing of
        // how it ended: it is looked at again where the window finds it.
        again.noteThere = text.has_value();
        return again;
    };
}

void ReadingPane::refreshRunUnderWay() {
    const std::function<RefusedRerun::Look()> ask = runLookAsk();
    if (!ask) return;
    const quint64 asked = ++m_runAsks;
    const QString path = m_note->url;
    auto* watcher = new QFutureWatcher<RefusedRerun::Look>(this);
    connect(watcher, &QFutureWatcher<RefusedRerun::Look>::finished, this, [this, watcher, asked, path] {
        watcher->deleteLater();
        if (applyRunLook(path, asked, watcher->result())) rebuild(Header | Lower);
    });
    watcher->setFuture(QtConcurrent::run(&runLookPool(), ask));
}

bool ReadingPane::applyRunLook(const QString& path, quint64 ask, const RefusedRerun::Look& look) {
    if (ask <= m_runAnswered || !m_note || m_note->url != path) return false;
    m_runAnswered = ask;
    const bool runChanged = look.underWay != m_runUnderWay;
    m_runUnderWay = look.underWay;
    if (!m_lastRerun || !m_lastRerun->refused || m_lastRerun->path != path) return runChanged;
    const std::optional<QString> lineBefore = m_lastRerun->refused->line();
    m_lastRerun->refused->looked(look);
    return runChanged || m_lastRerun->refused->line() != lineBefore;
}

void ReadingPane::updateRerunMenu() {
    if (!m_rerun || !m_note || m_note->kind != NoteKind::Call || m_note->audio.isEmpty()) return;
    const ReadingPaneText::RerunMenu shown = ReadingPaneText::rerunMenu(processingFacts());
    m_rerun->setEnabled(shown.enabled);
    m_rerun->setToolTip(shown.help);
    m_rerunAnalysis->setEnabled(shown.analysis);
    for (QAction* item : std::as_const(m_retranscribe)) {
        item->setEnabled(shown.transcribe);
        item->setToolTip(shown.transcribe ? QString() : shown.transcribeHelp);
    }
}

QString ReadingPane::chipStyleSheet() {
    // One sheet for the whole row, the look chosen by each chip's "chipStyle":
    // parsed once per row rather than once per chip.
    const auto rgb = [](const QColor& c) { return c.name(QColor::HexArgb); };
    QColor tentative = WindowPalette::attention();
    tentative.setAlphaF(0.7);
    QString sheet = QStringLiteral("QToolButton { border-radius: 10px; padding: 3px 9px; }"
                                   " QToolButton::menu-indicator { image: none; width: 0; }");
    for (ChipStyle style : {ChipStyle::Outlined, ChipStyle::Highlighted, ChipStyle::Plain, ChipStyle::Tentative}) {
        QString fill = QStringLiteral("transparent"), text = rgb(WindowPalette::ink2()), border = QStringLiteral("none");
        switch (style) {
        case ChipStyle::Outlined:
            text = rgb(WindowPalette::accent());
            border = QStringLiteral("1px solid ") + rgb(WindowPalette::accent());
            break;
        case ChipStyle::Highlighted:
            text = rgb(WindowPalette::accent());
            fill = rgb(WindowPalette::accentSoft());
            break;
        case ChipStyle::Plain: fill = rgb(WindowPalette::bgSoft()); break;
        case ChipStyle::Tentative: border = QStringLiteral("1px solid ") + rgb(tentative); break;
        }
        sheet += QStringLiteral(" QToolButton[chipStyle=\"%1\"] { background: %2; color: %3; border: %4; }")
                     .arg(int(style))
                     .arg(fill, text, border);
    }
    return sheet;
}

QToolButton* ReadingPane::nextChip(const QString& text, ChipStyle style) {
    QToolButton* button = nullptr;
    if (m_chipsUsed < m_chips.size()) {
        button = m_chips.at(m_chipsUsed);
        button->setObjectName(QString());
        button->setToolTip(QString());
        button->menu()->clear();
    } else {
        button = new QToolButton(m_chipsRow);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setCursor(Qt::PointingHandCursor);
        button->setMenu(new QMenu(button));
        m_chips.append(button);
    }
    ++m_chipsUsed;
    // Shown as written: "&" is no shortcut marker here.
    button->setText(ReadingPaneText::menuText(text));
    button->setAccessibleName(text);
    button->setProperty("chipText", text);
    const QVariant was = button->property("chipStyle");
    if (!was.isValid() || was.toInt() != int(style)) {
        button->setProperty("chipStyle", int(style));
        button->setFont(paneFont(11, style == ChipStyle::Outlined || style == ChipStyle::Highlighted ? QFont::DemiBold
                                                                                                      : QFont::Normal));
        // The row's sheet picks the look by this property: read it again.
        if (was.isValid()) {
            button->style()->unpolish(button);
            button->style()->polish(button);
        }
    }
    return button;
}

void ReadingPane::fillRenameMenu(QMenu* menu, const QString& from) {
    QMenu* sub = menu->addMenu(QStringLiteral("Rename to"));
    for (const QString& name : renameTargets(from))
        connect(sub->addAction(ReadingPaneText::menuText(name)), &QAction::triggered, this,
                [this, from, name] { rename(from, name); });
    sub->addSeparator();
    connect(sub->addAction(QStringLiteral("New person...")), &QAction::triggered, this,
            [this, from] { openPrompt(ReadingPaneText::PromptKind::RenameToNewPerson, from); });
}

void ReadingPane::updateChips() {
    const StreamNote& note = *m_note;
    if (!m_chipsRow) {
        // The row and its chips are kept from note to note: the style sheet is
        // parsed once, and a chip that stays gets new text rather than a new widget.
        m_chipsRow = new QWidget(m_content);
        m_chipsRow->setObjectName(QStringLiteral("chipsRow"));
        m_chipsRow->setStyleSheet(chipStyleSheet());
        // Many people wrap onto further lines rather than running out of the column.
        auto* line = new FlowLayout(m_chipsRow, 6, 6);
        line->setContentsMargins(0, 0, 0, 16);
        m_chipsSlot->addWidget(m_chipsRow);
    }
    for (const QMetaObject::Connection& link : std::as_const(m_chipLinks)) disconnect(link);
    m_chipLinks.clear();
    m_chipsUsed = 0;

    QToolButton* project = nextChip(note.project.value_or(QStringLiteral("+ project")), ChipStyle::Outlined);
    m_chipLinks << connect(project->menu(), &QMenu::aboutToShow, this, [this, menu = project->menu()] {
        menu->clear();
        for (const QString& name : NoteEditor::existingProjects(root()))
            connect(menu->addAction(ReadingPaneText::menuText(name)), &QAction::triggered, this,
                    [this, name] { assignProject(name); });
        if (m_note->project) {
            menu->addSeparator();
            connect(menu->addAction(QStringLiteral("No project")), &QAction::triggered, this,
                    [this] { assignProject(std::nullopt); });
        }
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("New Project...")), &QAction::triggered, this,
                [this] { openPrompt(ReadingPaneText::PromptKind::NewProject); });
    });

    for (int i = 0; i < note.participants.size(); ++i) {
        const QString name = note.participants.at(i);
        QToolButton* person = nextChip(name, name == note.participants.front() ? ChipStyle::Highlighted : ChipStyle::Plain);
        m_chipLinks << connect(person->menu(), &QMenu::aboutToShow, this, [this, name, menu = person->menu()] {
            menu->clear();
            connect(menu->addAction(QStringLiteral("Open page")), &QAction::triggered, this,
                    [this, name] { emit openPersonRequested(name); });
            fillRenameMenu(menu, name);
            menu->addSeparator();
            connect(menu->addAction(QStringLiteral("Remove from this conversation")), &QAction::triggered, this,
                    [this, name] { removeParticipant(name); });
        });
    }

    const QList<NoteEditor::ProposalGroup> groups = NoteEditor::proposalGroups(note.proposals);
    QStringList proposedIds;
    for (const NoteEditor::ProposalGroup& group : groups) {
        proposedIds.append(group.id);
        QToolButton* proposal = nextChip(ReadingPaneText::proposalChipText(group.id, group.names), ChipStyle::Tentative);
        proposal->setToolTip(paneTooltip(ReadingPaneText::proposalHelp(group.id, group.names)));
        for (const ReadingPaneText::ProposalItem& item : ReadingPaneText::proposalMenu(group.id, group.names)) {
            QMenu* menu = proposal->menu();
            switch (item.kind) {
            case ReadingPaneText::ProposalItem::Kind::Title:
                menu->addAction(ReadingPaneText::menuText(item.text))->setEnabled(false);
                break;
            case ReadingPaneText::ProposalItem::Kind::Divider: menu->addSeparator(); break;
            case ReadingPaneText::ProposalItem::Kind::Confirm:
            case ReadingPaneText::ProposalItem::Kind::Dismiss: {
                const bool confirm = item.kind == ReadingPaneText::ProposalItem::Kind::Confirm;
                connect(menu->addAction(ReadingPaneText::menuText(item.text)), &QAction::triggered, this,
                        [this, confirm, id = group.id, name = item.name] { decideProposal(confirm, id, name); });
                break;
            }
            }
        }
    }

    for (const QString& label : unassignedSpeakers()) {
        if (proposedIds.contains(label)) continue;
        QToolButton* speaker = nextChip(label, ChipStyle::Plain);
        m_chipLinks << connect(speaker->menu(), &QMenu::aboutToShow, this, [this, label, menu = speaker->menu()] {
            menu->clear();
            fillRenameMenu(menu, label);
            menu->addSeparator();
            connect(menu->addAction(QStringLiteral("Remove from this conversation")), &QAction::triggered, this,
                    [this, label] { removeSpeaker(label); });
        });
    }

    QToolButton* add = nextChip(QStringLiteral("+ person"), ChipStyle::Plain);
    m_chipLinks << connect(add->menu(), &QMenu::aboutToShow, this, [this, menu = add->menu()] {
        menu->clear();
        for (const QString& name : NoteEditor::existingPeople(root())) {
            if (m_note->participants.contains(name)) continue;
            connect(menu->addAction(ReadingPaneText::menuText(name)), &QAction::triggered, this,
                    [this, name] { addParticipant(name); });
        }
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("New person...")), &QAction::triggered, this,
                [this] { openPrompt(ReadingPaneText::PromptKind::AddPerson); });
    });
    const int stretchAt = m_chipsUsed;

    if (note.kind == NoteKind::Call) {
        const QString sourceText = note.sourceText();
        QToolButton* source = nextChip(sourceText.isEmpty() ? QStringLiteral("+ source") : sourceText, ChipStyle::Plain);
        source->setObjectName(QStringLiteral("sourceChip"));
        QStringList apps;
        for (const SourceIcons::Entry& entry : SourceIcons::bundleIDs()) apps.append(entry.first);
        std::sort(apps.begin(), apps.end());
        for (const QString& app : apps)
            connect(source->menu()->addAction(app), &QAction::triggered, this, [this, app] { setSource(app); });
    }

    // The layout again, in this note's order, the source chip at the far end.
    auto* line = static_cast<FlowLayout*>(m_chipsRow->layout());
    while (QLayoutItem* item = line->takeAt(0)) delete item;
    for (int i = 0; i < m_chipsUsed; ++i) {
        line->addWidget(m_chips.at(i));
        m_chips.at(i)->show();
    }
    line->setTrailingFrom(stretchAt);
    for (int i = m_chipsUsed; i < m_chips.size(); ++i) {
        m_chips.at(i)->hide();
        m_chips.at(i)->setProperty("chipText", QString());
    }
    m_chipsRow->show();
}

QWidget* ReadingPane::buildProcessingBox() {
    QFrame* box = paneBox(WindowPalette::bgSoft());
    box->setObjectName(QStringLiteral("paneBox"));
    box->setAccessibleName(QStringLiteral("Processing"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    const ReadingPaneText::ProcessingFacts facts = processingFacts();
    if (m_regenerating || facts.underWay) {
        auto* busy = new QProgressBar(box);
        busy->setRange(0, 0);
        busy->setFixedSize(40, 8);
        busy->setTextVisible(false);
        row->addWidget(busy);
    }
    const ReadingPaneText::ProcessingBox shown = ReadingPaneText::processingBox(facts);
    QLabel* status = WindowPalette::label(shown.status, 12, QFont::Normal, WindowPalette::ink2(), true);
    status->setObjectName(QStringLiteral("statusText"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(status);
    // A box open for a refused re-run's line alone has no status to tell.
    status->setVisible(!shown.status.isEmpty());
    // A run started here says when, and once it is over, how it went; one
    // refused says what had the note, and once that run is over, how it went.
    if (m_lastRerun && m_lastRerun->path == m_note->url && (m_regenerating || m_lastRerun->ended)) {
        const std::optional<QString> line =
            m_lastRerun->refused && !m_regenerating
                ? m_lastRerun->refused->line()
                : ReadingPaneText::rerunLine(m_lastRerun->status, m_lastRerun->started,
                                             m_regenerating ? std::nullopt : m_lastRerun->ended, m_lastRerun->failedBefore);
        if (line) {
            QLabel* rerun = WindowPalette::label(*line, 12, QFont::Normal, WindowPalette::ink(), true);
            rerun->setObjectName(QStringLiteral("rerunLine"));
            texts->addWidget(rerun);
        }
    }
    // A failed run says why, in words and in its error's own sentence, and
    // what the owner can do about it.
    if (shown.lastFailure && (facts.failedUnwritten || m_note->status == QLatin1String("transcription failed") ||
                              m_note->status == QLatin1String("analysis failed"))) {
        const std::optional<CallFailures::Failure> failure = CallFailures().failure(m_note->url);
        const CallFailures::Cause cause = failure ? failure->cause : CallFailures::Cause::Other;
        if (failure && !failure->sentence.isEmpty()) {
            QLabel* reason = WindowPalette::label(ReadingPaneText::breakable(CallFailures::shownSentence(failure->sentence)),
                                                  12, QFont::Normal, WindowPalette::ink2(), true);
            reason->setObjectName(QStringLiteral("failureReason"));
            reason->setTextFormat(Qt::PlainText);
            reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(reason);
        }
        if (shown.advice) {
            QLabel* advice = WindowPalette::label(CallFailures::advice(cause), 12, QFont::Normal, WindowPalette::ink(), true);
            advice->setObjectName(QStringLiteral("failureAdvice"));
            advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(advice);
        }
    }
    if (shown.unapplied) {
        QLabel* unapplied = WindowPalette::label(ReadingPaneText::breakable(*facts.unapplied), 12, QFont::Normal,
                                                 WindowPalette::ink(), true);
        unapplied->setObjectName(QStringLiteral("unappliedLine"));
        unapplied->setTextFormat(Qt::PlainText);
        unapplied->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(unapplied);
    }
    row->addLayout(texts, 1);
    auto* button = new QPushButton(shown.button, box);
    button->setObjectName(QStringLiteral("regenerateButton"));
    button->setEnabled(shown.regenerate);
    connect(button, &QPushButton::clicked, this, [this, button] { regenerate(button->text()); });
    row->addWidget(button);
    return paneSpaced(box, 16);
}

QWidget* ReadingPane::buildReviewBox() {
    QColor yellow(255, 204, 0);
    yellow.setAlphaF(0.18);
    QFrame* box = paneBox(yellow);
    box->setAccessibleName(QStringLiteral("Review"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    column->addWidget(WindowPalette::label(QStringLiteral("REVIEW"), 10, QFont::Bold, WindowPalette::ink2()));
    for (const ReviewFlags::Flag& flag : std::as_const(m_reviewFlags)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(WindowPalette::label(flag.text, 12, QFont::Normal, WindowPalette::ink(), true), 1);
        const QString name = flag.name;
        switch (flag.kind) {
        case ReviewFlags::Kind::UnknownName: {
            auto* create = new QPushButton(QStringLiteral("Create page"), box);
            connect(create, &QPushButton::clicked, this, [this, name] { reviewCreatePage(name); });
            line->addWidget(create);
            auto* alias = new QToolButton(box);
            alias->setText(QStringLiteral("Alias of..."));
            alias->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(alias);
            connect(menu, &QMenu::aboutToShow, this, [this, menu, name] {
                menu->clear();
                for (const QString& person : NoteEditor::existingPeople(root())) {
                    if (person == name) continue;
                    connect(menu->addAction(ReadingPaneText::menuText(person)), &QAction::triggered, this,
                            [this, name, person] { reviewAlias(name, person); });
                }
            });
            alias->setMenu(menu);
            line->addWidget(alias);
            break;
        }
        case ReviewFlags::Kind::Overridden:
        case ReviewFlags::Kind::NamedOnce: {
            auto* notName = new QPushButton(QStringLiteral("Not a name"), box);
            connect(notName, &QPushButton::clicked, this, [this, name] { reviewNotAName(name); });
            line->addWidget(notName);
            break;
        }
        case ReviewFlags::Kind::Cleanup:
        case ReviewFlags::Kind::Transcript: break;
        }
        column->addLayout(line);
    }
    return paneSpaced(box, 16, 560);
}

QWidget* ReadingPane::buildHint(const QString& symbol, const QString& text) {
    QFrame* box = paneBox(WindowPalette::bgSoft());
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(WindowPalette::label(symbol, 12, QFont::Normal, WindowPalette::ink2()), 0, Qt::AlignTop);
    row->addWidget(WindowPalette::label(text, 12, QFont::Normal, WindowPalette::ink2(), true), 1);
    return paneSpaced(box, 16);
}

void ReadingPane::buildSummary() {
    QFrame* box = paneBox(WindowPalette::bgSoft());
    box->setAccessibleName(QStringLiteral("Summary"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(5);
    auto* heading = new PaneClickRow([this] { setSummaryCollapsed(!m_summaryCollapsed); }, box);
    heading->setObjectName(QStringLiteral("summaryHeading"));
    heading->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* title = WindowPalette::label(QStringLiteral("SUMMARY"), 10.5, QFont::Medium, WindowPalette::ink2());
    QFont spaced = title->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(spaced);
    line->addWidget(title);
    m_summarySpinner = new QProgressBar(heading);
    m_summarySpinner->setRange(0, 0);
    m_summarySpinner->setFixedSize(24, 6);
    m_summarySpinner->setTextVisible(false);
    line->addWidget(m_summarySpinner);
    m_summaryUpdatingText =
        WindowPalette::label(QStringLiteral("updating after speaker edit"), 10.5, QFont::Normal, WindowPalette::ink2());
    line->addWidget(m_summaryUpdatingText);
    line->addStretch(1);
    m_guide = new QToolButton(heading);
    m_guide->setObjectName(QStringLiteral("guideButton"));
    m_guide->setAutoRaise(true);
    m_guide->setToolTip(QStringLiteral("Guide the summary"));
    connect(m_guide, &QToolButton::clicked, this, &ReadingPane::openGuidance);
    line->addWidget(m_guide);
    m_summaryToggle = WindowPalette::label(QString(), 10.5, QFont::Normal, WindowPalette::ink2());
    line->addWidget(m_summaryToggle);
    column->addWidget(heading);
    m_summaryText = new WrappedRichLabel(box);
    m_summaryText->setObjectName(QStringLiteral("summaryText"));
    m_summaryText->setTextFormat(Qt::RichText);
    m_summaryText->setWordWrap(true);
    m_summaryText->setFont(paneFont(12.5));
    m_summaryText->setOpenExternalLinks(false);
    m_summaryText->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_summaryText, &QLabel::linkActivated, this, &ReadingPane::activateSummaryLink);
    column->addWidget(m_summaryText);
    m_summary = paneSpaced(box, 20);
    m_summary->setParent(m_content);
    m_summarySlot->addWidget(m_summary);
}

QLabel* ReadingPane::summaryLabel() const {
    return m_summary && !m_summary->isHidden() && !m_summaryText->isHidden() ? m_summaryText : nullptr;
}

void ReadingPane::updateSummary() {
    if (!m_body || !m_body->summary) {
        if (m_summary) m_summary->hide();
        return;
    }
    // Built once and kept: another note or state only changes its texts.
    if (!m_summary) buildSummary();
    m_summarySpinner->setVisible(m_summaryUpdating);
    m_summaryUpdatingText->setObjectName(m_summaryUpdating ? QStringLiteral("summaryUpdating") : QString());
    m_summaryUpdatingText->setVisible(m_summaryUpdating);
    m_guide->setText(m_guidanceDraft.isEmpty() ? QStringLiteral("\U0001F5E8") : QStringLiteral("\U0001F4AC"));
    m_guide->setVisible(m_note->kind == NoteKind::Call);
    m_summaryToggle->setText(m_summaryCollapsed ? QStringLiteral("expand") : QStringLiteral("collapse"));
    if (!m_summaryCollapsed) {
        m_summaryText->setText(QStringLiteral("<div style=\"line-height:130%\">%1</div>")
                                   .arg(SummaryReceiptText::html(*m_body->summary, !m_note->audio.isEmpty())));
    }
    m_summaryText->setVisible(!m_summaryCollapsed);
    m_summary->show();
}

QWidget* ReadingPane::buildFreeText() {
    const QList<NoteBody::Section> sections = m_body->sections();
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto textLabel = [](const QString& text) {
        QLabel* label = WindowPalette::label(text, 13, QFont::Normal, WindowPalette::ink(), true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    if (!sections.isEmpty()) {
        for (const NoteBody::Section& section : sections) {
            auto* block = new QWidget(holder);
            auto* inner = new QVBoxLayout(block);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(2);
            inner->addWidget(WindowPalette::label(section.title, 11, QFont::Bold, WindowPalette::ink2()));
            if (section.audio) {
                if (const auto path = QuilloryPaths::audioURL(*section.audio, root())) {
                    auto* compact = new AudioPlayerBar(*path, true, block);
                    compact->setContentsMargins(0, 2, 0, 2);
                    inner->addWidget(compact);
                }
            }
            inner->addWidget(textLabel(section.text));
            column->addWidget(paneSpaced(block, 14, 560));
        }
        return holder;
    }
    // A link to a recording is no text to read: the note's own recording is
    // the player above, another one gets a player of its own, and one that
    // cannot be found is named on a line of its own.
    const std::optional<QString> ownAudio =
        m_player && !m_player->isHidden() ? std::optional<QString>(m_note->audio) : std::nullopt;
    bool shown = false;
    for (const ReadingPaneText::ProsePiece& piece : ReadingPaneText::prosePieces(m_body->prose())) {
        QWidget* part = nullptr;
        if (!piece.audio) {
            part = textLabel(piece.text);
        } else if (piece.audio == ownAudio) {
            continue;
        } else if (const auto path = QuilloryPaths::audioURL(*piece.audio, root()); path && QFileInfo::exists(*path)) {
            part = new AudioPlayerBar(*path, true, holder);
        } else {
            part = WindowPalette::label(QStringLiteral("Recording: ") + *piece.audio, 12, QFont::Normal, WindowPalette::ink2(), true);
            part->setObjectName(QStringLiteral("missingRecording"));
        }
        column->addWidget(paneSpaced(part, 14, 560));
        shown = true;
    }
    if (!shown) {
        delete holder;
        return nullptr;
    }
    return holder;
}

#include "moc_ReadingPane.cpp"
