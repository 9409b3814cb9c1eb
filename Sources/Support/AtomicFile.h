#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Whole-file writes that a reader never sees half done (QSaveFile: a temporary
// file in the same folder, renamed over the target).
namespace AtomicFile {

class WriteError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

enum class Folder { MustExist, Create };

// Throws WriteError with the file system's reason.
void write(const QString& path, const QByteArray& bytes, Folder folder = Folder::Create);
void writeText(const QString& path, const QString& text, Folder folder = Folder::Create);

// Whole file as bytes or UTF-8 text; nothing when it cannot be read (or, for
// text, when it is not valid UTF-8).
std::optional<QByteArray> read(const QString& path);
std::optional<QString> readText(const QString& path);

}  // namespace AtomicFile
