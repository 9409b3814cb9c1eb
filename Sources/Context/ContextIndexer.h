#pragma once

#include "IndexEntry.h"

#include <QDateTime>
#include <QTimeZone>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <stop_token>

// The shape of the notes library on disk and its one-file overview,
// "INDEX.md". Nothing is cached: every call reads the folders anew.
namespace ContextIndexer {

// Lines per index section; a folder without an entry has no cap.
const QHash<QString, int>& sectionCap();

// Creates "Projects", "People", "Calls" and "Dictations" (not the recordings
// folder, which what records makes when it writes there), and
// clears stale temporary copies that killed writes left in the library (not
// all of them when asked to stop). Throws the failure of the first folder it
// cannot create.
void scaffold(const QString& root, std::stop_token stop = {});

// Refreshes every People and Projects page and rewrites root/"INDEX.md".
// Throws only when the index cannot be written. Asked to stop, it ends
// between two files: every page it wrote is whole, and the index stays as it
// was until the next rebuild.
void regenerate(const QString& root, const QDateTime& now, const QString& owner, std::stop_token stop = {});

// The folder's notes, newest first; an unreadable folder gives none, a
// stopped read what it had read.
QList<IndexEntry> entries(const QString& folderPath, const QString& folder, std::stop_token stop = {});
// Nothing when the note's head cannot be read or is not UTF-8.
std::optional<IndexEntry> entry(const QString& path, const QString& folder);
// The first word of a `source` value, else the folder's default token.
QString sourceToken(const std::optional<QString>& value, const QString& folder);
// en_US_POSIX conventions in the current time zone. Looking the zone up
// reads system files, so callers formatting many times pass it in.
QString format(const QDateTime& moment, const QString& pattern);
QString format(const QDateTime& moment, const QString& pattern, const QTimeZone& zone);

}  // namespace ContextIndexer
