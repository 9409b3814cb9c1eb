#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// The settings file's bytes in the INI form QSettings writes and reads
// ("[General]", "[group]", "sub\key=value", "@Variant(...)"), made in memory so
// that the file itself can go out through AtomicFile: QSettings' own writer
// loses a failed write in a buffer its commit does not check.
namespace SettingsIni {

// Keys as QSettings::allKeys gives them ("group/sub/key"); values as
// QSettings::value gives them back.
QByteArray serialised(const QMap<QString, QVariant>& values);

}  // namespace SettingsIni
