#pragma once

#include "Settings.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

// Why a call note's last run failed, kept in "call-failures.json" in the
// configuration folder, keyed by the note's path: the note's processing box
// says it in plain words with what to do, and the error's own sentence. The
// start-up retry leaves a call whose transcription failed alone until the
// speech setup changed, so a failure that repeats is neither run nor paid
// for again at every start; a failure that can pass by itself (a time-out, a
// lost connection, a 5xx, an unreachable hub, a cut download) is tried again
// at later starts, further apart each time and a few times only, unless its
// run paid for a cloud transcription. Entries of notes that are gone are
// dropped. A run that went through may leave a notice there instead: what
// the owner's edits made while it worked kept out of the note. The sentence is kept as outside text: one line, no controls, no
// keys, bounded. Safe to use from any thread of this process.
class CallFailures {
public:
    enum class Cause { NoSpeechServer, NoAnalysisEngine, Other };
    enum class Stage { Transcription, Analysis };

    struct Failure {
        Cause cause = Cause::Other;
        Stage stage = Stage::Transcription;
        // The error's sentence, as shownSentence makes it.
        QString sentence;
        // The same run may well get through later without any change.
        bool passes = false;
        // The failed run paid for a cloud transcription.
        bool billed = false;
        // The note could not take the failed status (one the owner protects,
        // a folder that cannot be written): only this record tells of it.
        bool statusUnwritten = false;
        bool operator==(const Failure&) const = default;
    };

    // A failed transcription a start leaves alone: until a time, or, with
    // none, until the speech setup changes.
    struct Wait {
        std::optional<QDateTime> until;
        bool operator==(const Wait&) const = default;
    };

    // Tries at later starts after a failure that can pass; the wait before
    // the one after the n-th failure in a row is retrySpacing(n).
    static constexpr int kRetries = 4;
    static std::chrono::minutes retrySpacing(int failures);

    // The cause of a transcription or an analysis failure. An analysis has
    // no engine when its engine is not set up, or when its connection failed
    // while nothing listens on the local language model's port.
    static Cause causeOf(const std::exception& error, bool analysis);
    // Whether the failure can pass by itself; a download's error is judged
    // by the error it carries within.
    static bool passes(const std::exception& error);
    static Failure of(const std::exception& error, Stage stage);
    // The error's sentence as the owner reads it: the error's own, but a
    // connection's failure is said in words, not by its kind's name.
    static QString sentenceOf(const std::exception& error, Stage stage);
    // Outside text made fit to keep and show: ShownText::sentence, at most
    // kSentenceLength characters (one line of plain text without control or
    // format characters, credentials taken out before the cut).
    static QString shownSentence(const QString& text);
    static constexpr qsizetype kSentenceLength = 400;
    // What the owner reads under "Transcription failed." or "Analysis failed.".
    static QString advice(Cause cause);

    explicit CallFailures(QString file = {}, Settings settings = Settings::standard());

    // A transcription's failure keeps the speech setup it failed with.
    void record(const QString& notePath, const Failure& failure,
                const QDateTime& at = QDateTime::currentDateTimeUtc()) const;
    void record(const QString& notePath, Cause cause, Stage stage = Stage::Transcription) const;
    void clear(const QString& notePath) const;
    // A run that went through, and what the owner's edits kept out of it,
    // in a sentence for the note's box; `clear` takes it away with the rest.
    void recordUnapplied(const QString& notePath, const QString& sentence) const;
    std::optional<QString> unapplied(const QString& notePath) const;
    std::optional<Cause> cause(const QString& notePath) const;
    std::optional<Failure> failure(const QString& notePath) const;
    // The transcription failed, and nothing about the speech setup has
    // changed since.
    bool waitsForSpeechSetup(const QString& notePath) const;
    // The notes that wait so, from one read of the file.
    QSet<QString> waitingForSpeechSetup() const;
    // The failed transcriptions a start at `now` does not try again.
    QHash<QString, Wait> waiting(const QDateTime& now) const;
    // Drops the entries of notes that no longer exist; how many went.
    int prune() const;

private:
    QString m_file;
    Settings m_settings;
};
