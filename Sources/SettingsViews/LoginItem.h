#pragma once

#include "Env.h"

#include <QString>

// Starting Quillory at login: a desktop entry in the XDG autostart folder.
namespace LoginItem {

// $XDG_CONFIG_HOME/autostart/com.quillory.app.desktop (~/.config without it).
QString path(const Env& env = Env::process());
// The entry exists and is neither hidden nor disabled for this desktop.
bool isEnabled(const Env& env = Env::process());
// Writes the entry atomically; throws AtomicFile::WriteError or QuilloryError.
void enable(const QString& executable, const Env& env = Env::process());
// Removes the entry; a missing one is no failure. Throws QuilloryError.
void disable(const Env& env = Env::process());
// The program path as one Exec argument, quoted and escaped for a desktop entry.
QString execArgument(const QString& executable);

}  // namespace LoginItem
