#pragma once

#include "CleanupEngine.h"
#include "DictationCleanup.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Cleans the conversation of a filed call note turn by turn before the
// analysis: the raw conversation is kept in a side file, hesitations and
// stutters go, each turn of more than three words goes to a language-model
// cleaner, and the cleaned turns go back into the note: all of them, or,
// when the owner changed the conversation meanwhile, those the owner left
// as they were.
namespace TranscriptCleaner {

struct Report {
    int turns = 0;
    int cleaned = 0;
    int unchanged = 0;
    int rejected = 0;
    int unavailable = 0;
    int skipped = 0;
    int rawWords = 0;
    int cleanWords = 0;
    // "clean", "partial" or "raw".
    QString status() const;
    bool operator==(const Report&) const = default;
};

struct Line {
    QString prefix;
    QString text;
};

// Blocking; never throws.
using Cleaner = std::function<DictationCleanup::Outcome(const QString& turn)>;

struct Run {
    QString conversation;  // what the caller should use from now on: the note's
    Report report;
    // Why the cleaned conversation did not go into the note; empty when it did.
    QString notWritten;
    // The stamps of the turns whose cleaning the owner's edits kept out.
    QStringList unapplied;
};

// None when the note has no cleanable conversation. The note is followed by
// its recording when it is renamed meanwhile, and written over only as it
// stands when written (CallPipeline::mergedConversation): the owner's
// edited turns stay theirs, renamed speakers keep their names; a note gone
// or without a conversation by then is not written.
std::optional<Run> run(const QString& notePath, const QString& root, const std::optional<Cleaner>& cleaner = std::nullopt);
std::pair<QString, Report> clean(const QString& section, const Cleaner& cleaner);

std::optional<Line> parseTurn(const QString& line);
QString stripFillers(const QString& text);
int wordCount(const QString& text);
const QSet<QString>& hesitations();

Cleaner productionCleaner(const QStringList& names, CleanupEngine::Value engine);
Cleaner ollamaCleaner(const QStringList& names);
Cleaner openrouterCleaner(const QStringList& names);

}  // namespace TranscriptCleaner
