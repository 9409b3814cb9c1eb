#pragma once

#include "Settings.h"

#include <QString>
#include <exception>
#include <optional>

// Why a call note's last run failed, kept in "call-failures.json" in the
// configuration folder, keyed by the note's path: the note's processing box
// says it in plain words with what to do, and the start-up retry leaves a
// call that failed for want of a speech server alone until the speech setup
// changed. Only our own cause names and digests are stored, never an error's
// text. Safe to use from any thread of this process.
class CallFailures {
public:
    enum class Cause { NoSpeechServer, NoAnalysisEngine, Other };

    // The cause of a transcription or an analysis failure.
    static Cause causeOf(const std::exception& error, bool analysis);
    // What the owner reads under "Transcription failed." or "Analysis failed.".
    static QString advice(Cause cause);

    explicit CallFailures(QString file = {}, Settings settings = Settings::standard());

    void record(const QString& notePath, Cause cause) const;
    void clear(const QString& notePath) const;
    std::optional<Cause> cause(const QString& notePath) const;
    // Failed for want of a speech server, and nothing about the speech setup
    // has changed since.
    bool waitsForSpeechSetup(const QString& notePath) const;

private:
    QString m_file;
    Settings m_settings;
};
