#pragma once

#include "Settings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// The self-check of an analysed call note: places where the automatic work
// is doubtful and the owner may want to act. Computed on demand from the
// note's text and the library, never stored; shown only in developer mode.
namespace ReviewFlags {

enum class Kind { Overridden, UnknownName, NamedOnce, Cleanup, Transcript };

// Every kind, in report order.
const QList<Kind>& allKinds();
QString rawValue(Kind kind);
std::optional<Kind> kind(const QString& rawValue);
// The report's heading of a kind.
QString title(Kind kind);

struct Flag {
    Kind kind;
    QString name;  // empty for the note-level kinds
    QString text;

    // The raw value, ":" and the name, or the text when there is no name.
    QString id() const;
    bool operator==(const Flag&) const = default;
};

struct FlaggedNote {
    QString note;  // file name with extension
    QStringList flags;
    bool operator==(const FlaggedNote&) const = default;
};

struct Report {
    QMap<Kind, int> counts;  // kinds that occurred only
    int notes = 0;
    int flagged = 0;
    QList<FlaggedNote> worst;  // most flags first, listing order among equals
};

// The user default "developerMode".
bool enabled(const Settings& settings = Settings::standard());

// The keys of the note's `named_by` object, sorted; none unless it is a JSON
// object of strings.
QStringList modelNames(const QString& noteText);
// "Remote 2", "Speaker 10", "Local 1": labels of unnamed speakers.
bool isPlaceholder(const QString& name);

QList<Flag> flags(const QString& noteText, const QStringList& knownNames, const std::optional<QString>& owner);
// Every ".md" note of "Calls" under the root, in name order.
Report report(const QString& root, const std::optional<QString>& owner);

}  // namespace ReviewFlags
