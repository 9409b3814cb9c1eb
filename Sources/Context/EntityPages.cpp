#include "EntityPages.h"

#include "AtomicFile.h"
#include "ContextIndexer.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteEditor.h"
#include "NoteParser.h"
#include "PageDocument.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace EntityPages {
namespace {

const QString kCallsHeading = QStringLiteral("## Calls");

// Walks the lines of a text with the section they stand in: a line that
// begins with "## " opens the section its trimmed text names.
template <typename Visit>
void walkSections(const QString& text, Visit visit) {
    QString section;
    for (QStringView line : Frontmatter::lines(text)) {
        if (line.startsWith(QLatin1String("## "))) section = line.trimmed().toString();
        visit(section, line);
    }
}

// "yyyy-MM-dd" in the given zone: what ContextIndexer::format gives for that
// pattern, without its pattern work, since every record needs one.
QString sectionDate(const QDateTime& moment, const QTimeZone& zone) {
    return moment.toTimeZone(zone).date().toString(Qt::ISODate);
}

// A record's line on a page. Note names and gists are outside text: a line
// break in them would start a heading of its own.
Entry sectionLine(const IndexEntry& record, const QTimeZone& zone) {
    return {sectionDate(record.updated, zone), Frontmatter::singleLine(record.name), Frontmatter::singleLine(record.gist),
            record.source};
}

// The positions of the records deduped() keeps, in input order; asked to
// stop, some of them.
QList<qsizetype> dedupedIndices(const QList<IndexEntry>& records, const std::stop_token& stop = {}) {
    auto rank = [](const IndexEntry& record) {
        if (record.tree == QLatin1String("Calls")) return 0;
        if (record.tree == QLatin1String("Dictations")) return 1;
        return 2;
    };
    QHash<QString, int> lowest;
    for (const IndexEntry& record : records) {
        if (stop.stop_requested()) return {};
        if (record.captureKey.isEmpty()) continue;
        const auto found = lowest.constFind(record.captureKey);
        if (found == lowest.constEnd() || rank(record) < *found) lowest.insert(record.captureKey, rank(record));
    }
    QList<qsizetype> out;
    out.reserve(records.size());
    QSet<QString> kept;
    for (qsizetype i = 0; i < records.size() && !stop.stop_requested(); ++i) {
        const IndexEntry& record = records[i];
        if (record.captureKey.isEmpty()) {
            out.append(i);
        } else if (!kept.contains(record.captureKey) && rank(record) == lowest.value(record.captureKey)) {
            kept.insert(record.captureKey);
            out.append(i);
        }
    }
    return out;
}

QString pagePath(const QString& root, const QString& folder, const QString& name) {
    return QDir(root).filePath(folder + QLatin1Char('/') + name + QStringLiteral(".md"));
}

}  // namespace

bool isPlaceholderSpeaker(const QString& name) {
    static const QRegularExpression numbered(QStringLiteral("^(speaker|remote) *[0-9]*$"));
    const QString text = Frontmatter::trimBlanks(name).toLower();
    if (text.isEmpty() || text == QLatin1String("mic") || text == QLatin1String("system") ||
        text == QLatin1String("unknown"))
        return true;
    return (text.startsWith(QLatin1String("speaker")) || text.startsWith(QLatin1String("remote"))) &&
           numbered.match(text).hasMatch();
}

QString renderSection(const QList<Entry>& entries) {
    if (entries.isEmpty()) return {};
    QString text = kCallsHeading + QStringLiteral("\n\n");
    qsizetype size = text.size();
    for (const Entry& entry : entries) size += entry.date.size() + entry.note.size() + entry.gist.size() + entry.source.size() + 16;
    text.reserve(size);
    for (const Entry& entry : entries) {
        text += QStringLiteral("- ") + entry.date + QStringLiteral(" [[") + entry.note + QStringLiteral("]]");
        if (!entry.gist.isEmpty()) text += QStringLiteral(" - ") + entry.gist;
        if (!entry.source.isEmpty()) text += QStringLiteral(" (") + entry.source + QLatin1Char(')');
        text += QLatin1Char('\n');
    }
    return text;
}

Split splitManaged(const QString& body) {
    // Each part is its lines joined by line feeds.
    Split split;
    bool anyUser = false;
    bool anyManaged = false;
    bool inManaged = false;
    for (QStringView line : Frontmatter::lines(body)) {
        if (line.startsWith(QLatin1String("## ")))
            inManaged = Frontmatter::trimBlanks(line.toString()) == kCallsHeading;
        QString& part = inManaged ? split.managed : split.user;
        bool& any = inManaged ? anyManaged : anyUser;
        if (any) part += QLatin1Char('\n');
        part += line;
        any = true;
    }
    if (!anyManaged) return {body, {}};
    return split;
}

QString withSection(const QString& body, const QString& section) {
    QString user = splitManaged(body).user;
    if (section.isEmpty()) return user;
    if (!user.endsWith(QLatin1Char('\n'))) user += QLatin1Char('\n');
    while (user.endsWith(QLatin1String("\n\n\n"))) user.chop(1);
    if (!user.endsWith(QLatin1String("\n\n"))) user += QLatin1Char('\n');
    return user + section;
}

QList<Entry> entries(const QString& bodyWithSection) {
    QList<Entry> out;
    const QString managed = splitManaged(bodyWithSection).managed;
    for (QStringView view : Frontmatter::lines(managed)) {
        const QString line = view.toString();
        if (!line.startsWith(QLatin1String("- "))) continue;
        const qsizetype open = line.indexOf(QLatin1String("[["));
        if (open < 0) continue;
        const qsizetype close = line.indexOf(QLatin1String("]]"), open + 2);
        if (close < 0) continue;
        Entry entry;
        entry.date = line.mid(2, 10);
        entry.note = line.mid(open + 2, close - open - 2);
        QString rest = Frontmatter::trimBlanks(line.mid(close + 2));
        const qsizetype paren = rest.lastIndexOf(QLatin1Char('('));
        if (rest.endsWith(QLatin1Char(')')) && paren >= 0) {
            entry.source = rest.mid(paren + 1, rest.size() - paren - 2);
            rest = Frontmatter::trimBlanks(rest.left(paren));
        }
        if (rest.startsWith(QLatin1Char('-'))) rest = Frontmatter::trimBlanks(rest.mid(1));
        entry.gist = rest;
        out.append(entry);
    }
    return out;
}

QList<Entry> mergedEntries(const QList<Entry>& first, const QList<Entry>& second) {
    QList<Entry> out;
    QSet<QString> seen;
    for (const Entry& entry : first + second) {
        const QString key = entry.note.toCaseFolded();
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append(entry);
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.date > b.date; });
    return out;
}

QString aliasFilePath(const QString& root) { return QDir(root).filePath(QStringLiteral("EntityAliases.md")); }

QHash<QString, QString> parseAliasFile(const QString& text) {
    QHash<QString, QString> map;
    walkSections(text, [&map](const QString& section, QStringView line) {
        if (section != QLatin1String("## People") || !line.startsWith(QLatin1String("- "))) return;
        const qsizetype arrow = line.indexOf(QLatin1String("->"));
        if (arrow < 0) return;
        const QString alias = Frontmatter::trimBlanks(line.mid(2, arrow - 2).toString());
        const QString canonical = Frontmatter::trimBlanks(line.mid(arrow + 2).toString());
        if (!alias.isEmpty() && !canonical.isEmpty()) map.insert(alias.toLower(), canonical);
    });
    return map;
}

QSet<QString> parseNotNames(const QString& text) {
    QSet<QString> words;
    walkSections(text, [&words](const QString& section, QStringView line) {
        if (section != QLatin1String("## Not names") || !line.startsWith(QLatin1String("- "))) return;
        const QString word = Frontmatter::trimBlanks(line.mid(2).toString());
        if (!word.isEmpty()) words.insert(word.toLower());
    });
    return words;
}

QSet<QString> notNames(const QString& root) {
    return parseNotNames(AtomicFile::readText(aliasFilePath(root)).value_or(QString()));
}

void addNotName(const QString& rawWord, const QString& root) {
    // One list line per word: a line break would start lines of its own.
    const QString word = Frontmatter::singleLine(rawWord);
    const QString path = aliasFilePath(root);
    QString text = AtomicFile::readText(path).value_or(QStringLiteral("# Quillory Entity Aliases\n"));
    if (parseNotNames(text).contains(word.toLower())) return;
    const QString heading = QStringLiteral("## Not names");
    const qsizetype at = text.indexOf(heading);
    if (at >= 0) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at + heading.size());
        text.insert(lineEnd < 0 ? text.size() : lineEnd + 1, QStringLiteral("\n- ") + word + QLatin1Char('\n'));
    } else {
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += QStringLiteral("\n## Not names\n\n- ") + word + QLatin1Char('\n');
    }
    AtomicFile::writeText(path, text, AtomicFile::Folder::Create, root);
}

QList<IndexEntry> deduped(const QList<IndexEntry>& records) {
    QList<IndexEntry> out;
    for (const qsizetype index : dedupedIndices(records)) out.append(records[index]);
    return out;
}

std::optional<QString> resolvePerson(const QString& raw, const QStringList& pages,
                                     const QHash<QString, QString>& aliases) {
    const QString name = Frontmatter::trimBlanks(raw);
    if (isPlaceholderSpeaker(name)) return std::nullopt;
    const QString candidate = aliases.value(name.toLower(), name);
    for (const QString& page : pages) {
        if (page.compare(candidate, Qt::CaseInsensitive) == 0) return page;
    }
    return candidate;
}

std::optional<QString> matchProject(const QString& raw, const QStringList& pages) {
    const QString key = NoteEditor::sanitize(raw);
    if (key.isEmpty()) return std::nullopt;
    for (const QString& page : pages) {
        if (NoteEditor::sanitize(page).compare(key, Qt::CaseInsensitive) == 0) return page;
    }
    return std::nullopt;
}

QString renderSection(const QList<IndexEntry>& records) {
    QList<Entry> list;
    list.reserve(records.size());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const IndexEntry& record : records)
        list.append(sectionLine(record, zone));
    return renderSection(list);
}

QHash<QString, QString> aliasMap(const QString& root) {
    QHash<QString, QString> map = parseAliasFile(AtomicFile::readText(aliasFilePath(root)).value_or(QString()));
    for (const QString& name : NoteEditor::existingPeople(root)) {
        const auto page = PageDocument::load(pagePath(root, QStringLiteral("People"), name));
        if (!page) continue;
        for (const QString& alias : page->aliases) {
            if (!alias.isEmpty()) map.insert(alias.toLower(), page->name);
        }
    }
    return map;
}

void accumulate(const QList<IndexEntry>& records, const QString& root, const QString& owner, std::stop_token stop) {
    const QHash<QString, QString> aliases = aliasMap(root);
    QStringList people = NoteEditor::existingPeople(root);
    const QStringList projects = NoteEditor::existingProjects(root);
    const QList<qsizetype> kept = dedupedIndices(records, stop);
    if (stop.stop_requested()) return;

    // Page path to the indices of its records, in the order pages were met.
    QStringList order;
    QHash<QString, QList<qsizetype>> pages;
    auto prepare = [&](const QString& folder, const QString& fileName) {
        const QString path = pagePath(root, folder, fileName);
        if (!pages.contains(path)) {
            order.append(path);
            pages.insert(path, {});
        }
        return path;
    };
    for (const QString& name : people) prepare(QStringLiteral("People"), name);
    for (const QString& name : projects) prepare(QStringLiteral("Projects"), name);

    // Case-insensitive look-ups, built once: the first page wins, as a
    // search through the pages in order would find it.
    QHash<QString, QString> peopleByKey;  // folded name to page file name
    QHash<QString, QString> pageNames;    // folded name to the page's name
    for (const QString& name : people) {
        const QString key = name.toCaseFolded();
        if (peopleByKey.contains(key)) continue;
        peopleByKey.insert(key, name);
        pageNames.insert(key, name);
    }
    QHash<QString, QString> projectsByKey;  // folded sanitized name to page name
    for (const QString& name : projects) {
        const QString key = NoteEditor::sanitize(name).toCaseFolded();
        if (!projectsByKey.contains(key)) projectsByKey.insert(key, name);
    }
    QHash<QString, int> withoutPage;
    QStringList withoutPageOrder;

    for (const qsizetype index : kept) {
        if (stop.stop_requested()) return;
        const IndexEntry& record = records[index];
        // A record names a few people and projects: short lists beat sets.
        QStringList seen;
        for (const QString& raw : record.names) {
            // resolvePerson, with the page look-up through the table.
            const QString trimmed = Frontmatter::trimBlanks(raw);
            if (isPlaceholderSpeaker(trimmed)) continue;
            const QString candidate = aliases.value(trimmed.toLower(), trimmed);
            const QString key = candidate.toCaseFolded();
            const auto page = peopleByKey.constFind(key);
            const QString resolved = page != peopleByKey.constEnd() ? pageNames.value(key) : candidate;
            if (resolved.compare(owner, Qt::CaseInsensitive) == 0) continue;
            if (seen.contains(key)) continue;
            seen.append(key);
            if (page != peopleByKey.constEnd()) {
                pages[pagePath(root, QStringLiteral("People"), *page)].append(index);
            } else if (record.namesMayCreatePages) {
                const QString fileName = NoteEditor::sanitize(resolved);
                if (fileName.isEmpty()) continue;
                if (stop.stop_requested()) return;
                try {
                    NoteEditor::createPersonPageIfMissing(resolved, root);
                } catch (const std::exception&) {
                    // The record still goes on the page's list; a page that
                    // cannot be loaded is skipped below.
                }
                people.append(resolved);
                peopleByKey.insert(key, fileName);
                pageNames.insert(key, resolved);
                pages[prepare(QStringLiteral("People"), fileName)].append(index);
            } else {
                if (!withoutPage.contains(resolved)) withoutPageOrder.append(resolved);
                withoutPage[resolved] += 1;
            }
        }
        QStringList used;
        for (const QString& raw : record.projects) {
            const QString key = NoteEditor::sanitize(raw).toCaseFolded();
            if (key.isEmpty()) continue;
            const auto page = projectsByKey.constFind(key);
            if (page == projectsByKey.constEnd()) continue;
            const QString path = pagePath(root, QStringLiteral("Projects"), *page);
            if (used.contains(path)) continue;
            used.append(path);
            pages[path].append(index);
        }
    }

    // Each record's section line, made once however many pages list it.
    QList<Entry> lines(records.size());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const qsizetype index : kept) {
        if (stop.stop_requested()) return;
        const IndexEntry& record = records[index];
        lines[index] = sectionLine(record, zone);
    }

    for (const QString& path : order) {
        if (stop.stop_requested()) return;
        const auto page = PageDocument::load(path);
        if (!page) continue;
        QList<Entry> section;
        for (qsizetype index : pages.value(path)) section.append(lines[index]);
        const QString body = withSection(page->body, renderSection(section));
        if (body == page->body) continue;
        try {
            page->savingBody(body);
        } catch (const std::exception&) {
            // The next rebuild tries again.
        }
    }

    if (!withoutPage.isEmpty()) {
        QStringList names = withoutPageOrder;
        std::stable_sort(names.begin(), names.end(),
                         [&withoutPage](const QString& a, const QString& b) { return withoutPage[a] > withoutPage[b]; });
        Log::line(QStringLiteral("%1 names in shared captures have no People page (%2)")
                      .arg(withoutPage.size())
                      .arg(names.mid(0, 8).join(QStringLiteral(", "))));
    }
}

}  // namespace EntityPages
