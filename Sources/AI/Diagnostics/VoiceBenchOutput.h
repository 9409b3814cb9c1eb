#pragma once

#include "AtomicFile.h"
#include "Env.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Where a voice bench run leaves its files, and how it writes them. The
// files name people and hold their voice prints, so they are the owner's
// alone (0600), and the default folder is private to the user.
namespace VoiceBenchOutput {

struct File {
    QString name;  // inside the output folder
    QByteArray bytes;
};

// "quillory-voice-bench" in $XDG_RUNTIME_DIR when that is an absolute
// folder, else in "quillory-<uid>" under the temporary folder.
QString defaultFolder(const Env& env);

// Makes the default folder and the per-user folder above it (0700) where
// missing. Throws AtomicFile::WriteError when a folder on that road is a
// link, not a folder, another user's, or open to others.
void preparePrivate(const QString& folder, const Env& env);

// Creates the folder with its parents and writes every file beside it
// first; only when all are written do they replace the old set. On failure
// the old files stay as they were and AtomicFile::WriteError tells why.
void writeAll(const QString& folder, const std::vector<File>& files);

}  // namespace VoiceBenchOutput
