#include "KnownNames.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace DictationCleanup {
namespace {

// The items of the first "aliases" field of a page's front matter: an inline
// list "[a, b]" or a block list of "- a" lines under the key.
QStringList frontMatterAliases(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.front().trimmed() != QLatin1String("---")) return {};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i];
        if (line.trimmed() == QLatin1String("---")) break;
        if (!line.startsWith(QLatin1String("aliases:"))) continue;
        const QString value = line.mid(8).trimmed();
        QStringList items;
        auto addItem = [&items](QString item) {
            item = item.trimmed();
            if (item.size() >= 2 && (item.front() == QLatin1Char('"') || item.front() == QLatin1Char('\''))
                && item.back() == item.front())
                item = item.mid(1, item.size() - 2).trimmed();
            if (!item.isEmpty()) items.append(item);
        };
        if (!value.isEmpty()) {
            QString inner = value;
            if (inner.startsWith(QLatin1Char('['))) inner.remove(0, 1);
            if (inner.endsWith(QLatin1Char(']'))) inner.chop(1);
            for (const QString& part : inner.split(QLatin1Char(','))) addItem(part);
            return items;
        }
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const QString item = lines[j].trimmed();
            if (!item.startsWith(QLatin1String("- ")) || !lines[j].front().isSpace()) break;
            addItem(item.mid(2));
        }
        return items;
    }
    return {};
}

}  // namespace

QStringList knownNames(const QString& root) {
    QStringList names;
    const QDir people(root + QStringLiteral("/People"));
    if (!people.exists()) return names;
    const QStringList entries = people.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String(".md"))) continue;
        names.append(entry.left(entry.size() - 3));
        QFile file(people.filePath(entry));
        if (!file.open(QIODevice::ReadOnly)) continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(file.readAll());
        if (decoder.hasError()) continue;
        names.append(frontMatterAliases(text));
    }
    return names;
}

}  // namespace DictationCleanup
