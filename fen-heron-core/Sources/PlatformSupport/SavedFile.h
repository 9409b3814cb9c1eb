#pragma once

#include <QByteArray>
#include <QString>

// A whole file replaced at once: the new bytes land under a temporary name,
// reach the disk, and only then take the file's name. A failed write (a full
// disk among them) throws MessageError and leaves the old file as it was.
namespace SavedFile {

void write(const QString& path, const QByteArray& bytes);

}  // namespace SavedFile
