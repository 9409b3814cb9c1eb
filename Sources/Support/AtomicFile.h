#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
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

// What replace throws for a file its owner keeps from being rewritten: one
// without its owner's write bit, one of another user, or one in a folder
// that cannot be written. Judged by the file's own mode and owner, so a
// process of the superuser leaves it alone too.
class Protected : public WriteError {
public:
    using WriteError::WriteError;
};

// What replace throws when the file no longer holds what the caller read.
class Changed : public WriteError {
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
// is followed to its file. The file keeps its mode, group, extended
// attributes and ACLs; as write(), any failure leaves the old file as it
// was, and a protected file (see Protected) is not written at all. With
// `expected`, the file is swapped out only while it still holds those bytes,
// compared just before the rename and the swapped-out file looked at just
// after it (a save that landed between goes back in place); else Changed.
// File systems that cannot swap files look for the file just before the
// rename.
void replace(const QString& path, const QByteArray& bytes, const std::optional<QByteArray>& expected = std::nullopt);
void replaceText(const QString& path, const QString& text);

// Why `path` may not be rewritten (Protected's reason), or none.
std::optional<QString> protection(const QString& path);

// Reads the text at `path` and swaps `change`'s text in over the file only
// while it still holds what was read; when it changed meanwhile (an editor's
// save), it is read again and handed to `change` again, so `change` builds on
// the file as it is. `change` returns none, or the text unchanged, to write
// nothing. The text `change` made (written unless it was the text as read),
// or none when it returned none. Throws as replace, Gone for a file not
// there, WriteError for one that is not UTF-8 text, and Changed when it kept
// changing under every try.
std::optional<QString> rewriteText(const QString& path,
                                   const std::function<std::optional<QString>(const QString& text)>& change);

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
