#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <stop_token>

// Whole-file writes that a reader never sees half done (QSaveFile: a temporary
// file in the same folder, renamed over the target). Files and folders they
// create are the owner's alone: notes, pages and settings hold personal text.
namespace AtomicFile {

class WriteError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// What replace throws when no file is there to write over.
class Gone : public WriteError {
public:
    using WriteError::WriteError;
};

enum class Folder { MustExist, Create };

// Throws WriteError with the file system's reason; the old file is then left
// as it was. The target may only be missing or a regular file; with `within`,
// links (of the file or its folders) are followed only inside that folder.
void write(const QString& path, const QByteArray& bytes, Folder folder = Folder::Create, const QString& within = {});
// Text goes out in the existing file's own line ends (CR LF when its first
// line ends so), else with line feeds.
void writeText(const QString& path, const QString& text, Folder folder = Folder::Create, const QString& within = {});

// Writes over the file at `path` and only over it: the new contents are
// swapped in by one rename, so a file moved away meanwhile (a note the owner
// trashed) is not written back at its old place, and Gone is thrown. A link
// is followed to its file. The file keeps its mode; as write(), any failure
// leaves the old file as it was. File systems that cannot swap files look for
// the file just before the rename.
void replace(const QString& path, const QByteArray& bytes);
void replaceText(const QString& path, const QString& text);

// Creates the missing folders of `path` readable by the owner only; false
// when one cannot be made.
bool makeFolders(const QString& path);

// Removes the temporary copies a write killed between its link and its rename
// left in `folder` ("<name>.md.Ab3xYz" beside "<name>.md"), once older than
// `age`; names that read as a word ("Note.md.backup") are the owner's and stay.
// Returns how many went; asked to stop, it ends at the next entry.
int clearStaleTemporaries(const QString& folder, std::chrono::seconds age, std::stop_token stop = {});

// Whole regular file as bytes or UTF-8 text, opened without blocking; nothing
// when it cannot be read, is no regular file or (for text) is not valid UTF-8.
// Text comes with CR LF pairs as line feeds.
std::optional<QByteArray> read(const QString& path);
std::optional<QString> readText(const QString& path);

// What readText does to the decoded text, for callers that read otherwise.
QString withLineFeeds(QString text);

}  // namespace AtomicFile
