#pragma once

#include "QuilloryError.h"

#include <QString>
#include <QStringList>

// Every owner edit of a note or page. These are the page helpers: naming,
// listing and creating People pages. None of them rebuilds the index.
namespace NoteEditor {

class PageError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// A person's or project's name as a page file name inside its folder: "/",
// ":" and "\" become spaces, line breaks and control characters too, spaces
// and tabs are trimmed and leading dots dropped, so the name can never step
// out of the folder. Empty when nothing usable is left.
QString sanitize(const QString& name);

// The ".md" pages of a folder without their extension, in case-insensitive
// name order; none when the folder cannot be listed.
QStringList pageNames(const QString& folder);
QStringList existingPeople(const QString& root);
QStringList existingProjects(const QString& root);

// Creates "People/<sanitized name>.md" when it does not exist; true when it
// wrote the page. Throws PageError or AtomicFile::WriteError.
bool createPersonPageIfMissing(const QString& name, const QString& root);

}  // namespace NoteEditor
