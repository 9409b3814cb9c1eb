#include "NoteEditor.h"

#include "AtomicFile.h"
#include "ContextIndexer.h"
#include "Log.h"
#include "Owner.h"

#include <QDateTime>

namespace NoteEditor {

QString readNote(const QString& path) {
    if (auto text = AtomicFile::readText(path)) return *text;
    throw EditError(QStringLiteral("The note %1 could not be read as UTF-8 text.").arg(path));
}

void writeNote(const QString& path, const QString& text) {
    try {
        AtomicFile::writeText(path, text, AtomicFile::Folder::MustExist);
    } catch (const AtomicFile::WriteError& error) {
        Log::line(QStringLiteral("note edit failed: ") + error.sentence());
        throw WriteFailed(error.sentence());
    }
}

void rebuildIndex(const QString& root) {
    try {
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("index rebuild after an edit failed: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace NoteEditor
