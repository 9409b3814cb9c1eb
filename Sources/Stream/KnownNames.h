#pragma once

#include <QString>
#include <QStringList>

namespace DictationCleanup {

// Kept with the notes model so that dictation and the knowledge base's review
// checks read People pages the same way.
// The names of the People pages under the library root, each followed by the
// "aliases" of its front matter, in listing order, duplicates kept. Empty when
// the folder cannot be listed.
QStringList knownNames(const QString& root);

}  // namespace DictationCleanup
