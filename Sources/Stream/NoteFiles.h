#pragma once

#include <QFileInfoList>
#include <QString>

// The Markdown files directly inside a library folder.
namespace NoteFiles {

// True for a name whose extension is exactly "md" (hidden files included,
// a bare ".md" has no extension).
bool isMarkdownName(const QString& fileName);
// The folder's files with that extension, hidden ones included, no
// recursion, in name order; empty when the folder cannot be listed. The
// entries carry their modification times.
QFileInfoList markdownFiles(const QString& folder);

}  // namespace NoteFiles
