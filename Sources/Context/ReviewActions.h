#pragma once

#include "QuilloryError.h"

#include <QString>
#include <QStringList>
#include <optional>

// The owner's one-click fixes beside review flags and on person pages: a
// page for a new name, a misheard name made an alias, a word that is no
// name, two pages of one person merged, a person's aliases. Each reads and
// writes whole files, rebuilds the index where the library's picture changed
// and journals one event. A failing step throws and stops the action; what
// was written before it stays.
namespace ReviewActions {

class MergeError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Commas and brackets become spaces, blanks and repeats (ignoring case)
// dropped, and so is `excluding` (the person's own name), ignoring case.
QStringList normalizedAliases(const QStringList& aliases, const std::optional<QString>& excluding = std::nullopt);
// Creates the page when missing; returns the aliases as written.
QStringList setAliases(const QString& person, const QStringList& aliases, const QString& root);
// A page's own text without blank lines and the "# " title line on top.
QString proseBelowTitle(const QString& text);
// Folds `from`'s page into `into`'s, renames `from` to `into` in every call
// note that lists it, deletes `from`'s page; returns the changed notes.
// Throws MergeError when both name one person or one page, or `into` is an
// alias of `from`: the kept page must never be deleted.
QStringList mergePerson(const QString& from, const QString& into, const QString& root);
void createPage(const QString& notePath, const QString& name, const QString& root);
void aliasParticipant(const QString& notePath, const QString& misheard, const QString& canonical, const QString& root);
void markNotAName(const QString& notePath, const QString& name, const QString& root);

}  // namespace ReviewActions
