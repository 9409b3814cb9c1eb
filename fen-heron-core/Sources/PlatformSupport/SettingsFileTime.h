#pragma once

#include <QString>

#include <sys/stat.h>

#include <optional>

// QSettings keeps the file it parsed and reads it again only when its size or
// its time to the millisecond changed. A settings file rewritten behind its
// back is dated a millisecond later when neither changed.
namespace SettingsFileTime {

// The file's state before the rewrite; nothing when it is not there.
std::optional<struct stat> stateOf(const QString& path);
void markChanged(const QString& path, const std::optional<struct stat>& before);

}  // namespace SettingsFileTime
