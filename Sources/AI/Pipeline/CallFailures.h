#pragma once

#include "Settings.h"

#include <QSet>
#include <QString>
#include <exception>
#include <optional>

// Why a call note's last run failed, kept in "call-failures.json" in the
// configuration folder, keyed by the note's path: the note's processing box
// says it in plain words with what to do, and the start-up retry leaves a
// call whose transcription failed alone until the speech setup changed, so
// a failure that repeats is neither run nor paid for again at every start.
// Entries of notes that are gone are dropped. Only our own cause names and
// digests are stored, never an error's text. Safe to use from any thread of
// this process.
class CallFailures {
public:
    enum class Cause { NoSpeechServer, NoAnalysisEngine, Other };
    enum class Stage { Transcription, Analysis };

    // The cause of a transcription or an analysis failure.
    static Cause causeOf(const std::exception& error, bool analysis);
    // What the owner reads under "Transcription failed." or "Analysis failed.".
    static QString advice(Cause cause);

    explicit CallFailures(QString file = {}, Settings settings = Settings::standard());

    // A transcription's failure keeps the speech setup it failed with.
    void record(const QString& notePath, Cause cause, Stage stage = Stage::Transcription) const;
    void clear(const QString& notePath) const;
    std::optional<Cause> cause(const QString& notePath) const;
    // The transcription failed, and nothing about the speech setup has
    // changed since.
    bool waitsForSpeechSetup(const QString& notePath) const;
    // The notes that wait so, from one read of the file.
    QSet<QString> waitingForSpeechSetup() const;
    // Drops the entries of notes that no longer exist; how many went.
    int prune() const;

private:
    QString m_file;
    Settings m_settings;
};
