#pragma once

#include "NoteBody.h"
#include "ReadingPaneText.h"
#include "RefusedRerun.h"
#include "ReviewFlags.h"
#include "StreamNote.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class AudioPlayerBar;
class QAction;
class CallReruns;
class QFrame;
#include <QInputDialog>
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class TranscriptView;

// One opened note in the reading column: header with the date line and the
// re-run menu, the chips that fix people, speakers, proposals, project and
// source, the player, the processing and review boxes, the summary with its
// receipts and guidance, the free text, and the transcript. Reads run on the
// thread pool; every edit runs on the GUI thread through mutate(). The header,
// chips and summary are kept from note to note and updated in place.
class ReadingPane : public QScrollArea {
    Q_OBJECT
public:
    struct Services {
        CallReruns* reruns = nullptr;  // required
        std::function<QString()> root;  // default: QuilloryPaths::root()
        QString owner;                  // default: Owner::name()
        std::function<QDateTime()> now;  // default: the system clock
        // Parses a note file; runs on a pool thread. Default: NoteParser on
        // the one read of the file.
        std::function<NoteBody(const QString&)> readBody;
    };

    enum class ChipStyle { Outlined, Highlighted, Plain, Tentative };

    explicit ReadingPane(Services services, QWidget* parent = nullptr);
    ~ReadingPane() override;

    // A note with another id starts a fresh load; the same id updates what
    // the listing shows and reads the file again (rereadIfChanged).
    void setNote(const StreamNote& note);
    const std::optional<StreamNote>& note() const { return m_note; }

    // State, for the window and tests.
    const std::optional<NoteBody>& body() const { return m_body; }
    const std::optional<NoteBody>& rawBody() const { return m_rawBody; }
    const QList<ReviewFlags::Flag>& reviewFlags() const { return m_reviewFlags; }
    bool summaryUpdating() const { return m_summaryUpdating; }
    bool regenerating() const { return m_regenerating; }
    // Waits until no re-run of any pane runs; a pane gone mid-run takes no
    // notice of its end.
    static void waitForReruns();
    const QString& guidanceDraft() const { return m_guidanceDraft; }
    bool showRaw() const;
    void setShowRaw(bool raw);
    bool summaryCollapsed() const { return m_summaryCollapsed; }
    void setSummaryCollapsed(bool collapsed);
    QList<NoteBody::Turn> visibleTurns() const;
    std::optional<QString> rawTranscriptPath() const;
    QStringList unassignedSpeakers() const;
    QStringList renameTargets(const QString& excluding) const;
    TranscriptView* transcript() const { return m_transcript; }
    AudioPlayerBar* player() const { return m_player; }
    // The summary's text while it shows, else null.
    QLabel* summaryLabel() const;
    QWidget* content() const { return m_content; }
    QFrame* guidancePopup() const { return m_guidance; }
    QInputDialog* namePrompt() const { return m_prompt; }
    // Loads and reloads started so far; results of older ones are dropped.
    quint64 generation() const { return m_generation; }

    // The speech model whose download is under way, none when none is: a
    // call whose transcription waits for it says so.
    void setSpeechModelDownload(const std::optional<QString>& model);

    // Re-runs and guidance. `asked` names what the owner pressed, for the
    // line that tells a re-run refused while another run has the note.
    void regenerate(const QString& asked = QStringLiteral("Regenerate"));
    void retranscribe(const std::optional<QString>& language,
                      const QString& asked = QStringLiteral("Re-transcribe from audio"));
    void scheduleSummaryRegen();
    void saveGuidance();
    void setGuidanceDraft(const QString& text) { m_guidanceDraft = text; }
    void openGuidance();

    // Edits: each runs through mutate(); true when it succeeded.
    bool mutate(const std::function<void()>& edit);
    void reloadBody();
    // Reads the note's file again and shows it when its text is not the one
    // shown: a run, a re-run or another program wrote it. The scroll
    // position, the playhead and a guidance draft being written stay.
    void rereadIfChanged();
    void assignProject(const std::optional<QString>& project);
    void rename(const QString& from, const QString& to);
    void removeParticipant(const QString& name);
    void removeSpeaker(const QString& label);
    void addParticipant(const QString& name);
    void setSource(const QString& source);
    void decideProposal(bool confirm, const QString& id, const QString& name);
    void reviewCreatePage(const QString& name);
    void reviewAlias(const QString& misheard, const QString& canonical);
    void reviewNotAName(const QString& name);
    // The name prompt: opened by the menus, carried out by "Save".
    void openPrompt(ReadingPaneText::PromptKind kind, const QString& from = {});
    void runPrompt(const QString& typed);
    // A link activated in the summary: only seek links do anything.
    void activateSummaryLink(const QString& link);
    void seek(double seconds);

    static QString chipStyleSheet();

signals:
    void deleteRequested();
    void openPersonRequested(const QString& name);
    // The note at `notePath` changed on disk; `finalPath` is where it lies now.
    void mutated(const QString& notePath, const QString& finalPath);
    void reviewReportRequested();
    // A seek for the player (tests listen here too).
    void seekRequested(double seconds);

private:
    struct Loaded;
    QString root() const;
    // What a read of the note's file is for, weakest first.
    enum class Read { IfChanged, Always, Fresh };
    void load();
    void showLoading();
    void freezeContent(bool frozen);
    void startRead(Read kind);
    void applyRead(const Loaded& loaded, Read kind);
    QList<ReviewFlags::Flag> loadReviewFlags(const QString& path) const;
    enum Part { Header = 1, Chips = 2, Lower = 4, All = 7 };
    // Brings the named sections up to date; Chips also refreshes the transcript.
    void rebuild(int parts = All);
    void startRawRead(quint64 generation, bool fresh);
    void clearLayout(QVBoxLayout* layout);
    void rerun(const QString& asked, bool transcribes,
               const std::function<QString(CallReruns*, const QString&, const QString&, const QString&)>& run);
    void buildHeader();
    void updateHeader();
    // What the processing box and the re-run menu decide from.
    ReadingPaneText::ProcessingFacts processingFacts() const;
    // A look at the shown call note's runs, asked of the re-runs off the
    // window's thread (the ask reads the note and looks at its lock file):
    // with each read of the note, and again when the re-runs say the runs
    // changed. None for a note that is not a call.
    std::function<RefusedRerun::Look()> runLookAsk() const;
    void refreshRunUnderWay();
    // Takes what the ask numbered `ask` found for the note at `path`, unless
    // a later ask's answer came first; true when what the pane shows changed.
    bool applyRunLook(const QString& path, quint64 ask, const RefusedRerun::Look& look);
    void updateRerunMenu();
    void updateChips();
    QWidget* buildProcessingBox();
    QWidget* buildReviewBox();
    QWidget* buildHint(const QString& symbol, const QString& text);
    void buildSummary();
    void updateSummary();
    QWidget* buildFreeText();
    // The next chip of the row, kept from the last note or made now.
    QToolButton* nextChip(const QString& text, ChipStyle style);
    void fillRenameMenu(class QMenu* menu, const QString& from);
    void syncPlayer();
    void syncTranscript();
    void onSummaryRegenState(const QString& path, bool pending);
    void runPromptFor(ReadingPaneText::PromptKind kind, const QString& from, const QString& typed);

    Services m_services;
    std::optional<StreamNote> m_note;
    std::optional<NoteBody> m_body;
    bool m_notText = false;
    // The digest of the file text shown, and the guidance it held.
    QByteArray m_shownDigest;
    QString m_shownGuidance;
    // The strongest read asked for since the last one was applied: a newer
    // read replaces an older one, so it takes over what that one was for.
    std::optional<Read> m_readAsked;
    std::optional<NoteBody> m_rawBody;
    QList<ReviewFlags::Flag> m_reviewFlags;
    bool m_summaryUpdating = false;
    bool m_regenerating = false;
    // The last re-run asked for here: which note (where it lies afterwards),
    // what was pressed, when it started and, once it has, when it ended.
    struct Rerun {
        QString path;
        QString asked;
        bool transcribes = false;  // else it analyses the transcript again
        QDateTime started;
        std::optional<QDateTime> ended;
        QString status;  // the note's, read when the run ended
        bool failedBefore = false;
        std::optional<RefusedRerun> refused = std::nullopt;  // not started: another run had the note
    };
    std::optional<Rerun> m_lastRerun;
    std::optional<CallRunUnderWay> m_runUnderWay;
    // Asks numbered as made; an answer is taken only when no later ask's
    // answer was, whichever asked it (a read, or a change of the runs).
    quint64 m_runAsks = 0;
    quint64 m_runAnswered = 0;
    struct RunAskGuard;
    std::shared_ptr<RunAskGuard> m_runAskGuard;
    std::optional<QString> m_speechDownload;
    bool m_summaryCollapsed = false;
    QString m_guidanceDraft;
    quint64 m_generation = 0;
    QTimer m_loadGrace;

    QWidget* m_content;
    QVBoxLayout* m_headerSlot;
    QVBoxLayout* m_chipsSlot;
    QVBoxLayout* m_playerSlot;
    QVBoxLayout* m_lower;
    QVBoxLayout* m_summarySlot;
    QVBoxLayout* m_lowerEnd;
    // Kept across notes and updated in place.
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_rawSwitch = nullptr;
    QToolButton* m_rawButtons[2] = {nullptr, nullptr};
    QSpacerItem* m_rawSwitchGap = nullptr;
    QLabel* m_date = nullptr;
    QToolButton* m_rerun = nullptr;
    QAction* m_rerunAnalysis = nullptr;
    QList<QAction*> m_retranscribe;
    QAction* m_reviewSeparator = nullptr;
    QAction* m_reviewReport = nullptr;
    QWidget* m_chipsRow = nullptr;
    QList<QToolButton*> m_chips;
    int m_chipsUsed = 0;
    QList<QMetaObject::Connection> m_chipLinks;
    QWidget* m_summary = nullptr;
    QProgressBar* m_summarySpinner = nullptr;
    QLabel* m_summaryUpdatingText = nullptr;
    QToolButton* m_guide = nullptr;
    QLabel* m_summaryToggle = nullptr;
    QLabel* m_summaryText = nullptr;
    TranscriptView* m_transcript;
    AudioPlayerBar* m_player = nullptr;
    QPointer<QFrame> m_guidance;
    QPointer<QInputDialog> m_prompt;
    ReadingPaneText::PromptKind m_promptKind = ReadingPaneText::PromptKind::AddPerson;
    QString m_promptFrom;
};
