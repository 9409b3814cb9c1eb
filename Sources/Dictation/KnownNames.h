#pragma once

#include <QString>
#include <QStringList>

namespace DictationCleanup {

// The names of the People pages under the library root, each followed by the
// "aliases" of its front matter, in listing order, duplicates kept. Empty when
// the folder cannot be listed.
QStringList knownNames(const QString& root);

}  // namespace DictationCleanup
