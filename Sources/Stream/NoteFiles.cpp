#include "NoteFiles.h"

#include <QDir>

namespace NoteFiles {

bool isMarkdownName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && QStringView(fileName).mid(dot + 1) == QLatin1String("md");
}

QFileInfoList markdownFiles(const QString& folder) {
    QDir dir(folder);
    QFileInfoList out;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isMarkdownName(entry.fileName())) out.append(entry);
    }
    return out;
}

}  // namespace NoteFiles
