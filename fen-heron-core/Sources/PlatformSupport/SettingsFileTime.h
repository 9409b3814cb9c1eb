#pragma once

#include <QString>

#include <sys/stat.h>

#include <optional>
#include <shared_mutex>

// QSettings keeps the file it parsed and reads it again only when its size or
// its time to the millisecond changed. A settings file rewritten behind its
// back is dated a millisecond later when neither changed.
namespace SettingsFileTime {

// The file's state before the rewrite; nothing when it is not there.
std::optional<struct stat> stateOf(const QString& path);
void markChanged(const QString& path, const std::optional<struct stat>& before);

// A QSettings that opens the file while another thread first creates it can
// find it missing, read nothing, and keep that under the new file's size and
// time: every later read in the process then misses what was written. Opens
// hold this shared, rewrites alone, for every settings store of the process.
std::shared_mutex& openLock();

}  // namespace SettingsFileTime
