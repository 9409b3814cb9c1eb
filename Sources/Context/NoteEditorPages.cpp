#include "NoteEditor.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "LibraryWriteLock.h"
#include "NoteFiles.h"
#include "PeoplePagesChanges.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace NoteEditor {

QString sanitize(const QString& name) {
    QString text = Frontmatter::singleLine(name);
    for (QChar& c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\\')) c = QLatin1Char(' ');
    }
    text = Frontmatter::trimBlanks(text);
    // "." and ".." name no page, and a leading dot hides one.
    while (text.startsWith(QLatin1Char('.'))) text = Frontmatter::trimBlanks(text.mid(1));
    return text;
}

QStringList pageNames(const QString& folder) {
    QStringList names;
    for (const QString& path : NoteFiles::markdownFiles(folder)) names.append(NoteFiles::baseName(path));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

QStringList existingPeople(const QString& root) { return pageNames(QDir(root).filePath(QStringLiteral("People"))); }

QStringList existingProjects(const QString& root) {
    return pageNames(QDir(root).filePath(QStringLiteral("Projects")));
}

QString personPagePath(const QString& name, const QString& root) {
    return QDir(root).filePath(QStringLiteral("People/") + sanitize(name) + QStringLiteral(".md"));
}

bool createPersonPageIfMissing(const QString& name, const QString& root) {
    const QString fileName = sanitize(name);
    if (fileName.isEmpty()) throw PageError(QStringLiteral("No page name can be made from \"%1\".").arg(name));
    const QString folder = QDir(root).filePath(QStringLiteral("People"));
    if (!AtomicFile::makeFolders(folder))
        throw PageError(QStringLiteral("Could not create the folder %1.").arg(folder));
    const QString path = QDir(folder).filePath(fileName + QStringLiteral(".md"));
    const LibraryWriteLock turn;
    if (QFileInfo::exists(path)) return false;
    AtomicFile::writeText(path, QStringLiteral("---\ndescription:\naliases: []\n---\n\n# ") +
                                    Frontmatter::singleLine(name) + QLatin1Char('\n'),
                          AtomicFile::Folder::MustExist, root);
    PeoplePagesChanges::bump();
    return true;
}

}  // namespace NoteEditor
