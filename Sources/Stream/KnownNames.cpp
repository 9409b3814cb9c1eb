#include "KnownNames.h"

#include "AtomicFile.h"
#include "NoteParser.h"

#include <QDir>

namespace DictationCleanup {

QStringList knownNames(const QString& root) {
    QStringList names;
    const QDir people(root + QStringLiteral("/People"));
    if (!people.exists()) return names;
    const QStringList entries = people.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String(".md"))) continue;
        names.append(entry.left(entry.size() - 3));
        const std::optional<QString> text = AtomicFile::readText(people.filePath(entry));
        if (!text) continue;
        const std::optional<Frontmatter::Block> block = Frontmatter::parse(*text);
        if (block) names.append(NoteParser::listInline(*block, QStringLiteral("aliases")));
    }
    return names;
}

}  // namespace DictationCleanup
