#include "ContextIndexer.h"

#include "AtomicFile.h"
#include "DateFormat.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "LibraryWriteLock.h"
#include "NoteFiles.h"
#include "NoteParser.h"
#include "QuilloryError.h"
#include "SortByKey.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <numeric>
#include <vector>

namespace ContextIndexer {
namespace {

struct Section {
    const char* folder;
    const char* title;
};
// The sections of "INDEX.md", in order.
constexpr Section kSections[] = {
    {"Projects", "Projects"}, {"People", "People"}, {"Calls", "Calls"},
    {"recordings", "Recordings"}, {"Dictations", "Dictations"},
};
constexpr const char* kNoteFolders[] = {"Calls", "recordings", "Dictations"};

// The line feed that ends the line starting at `from` (a CRLF pair ends no
// line), or the end of the text.
qsizetype lineEnd(const QString& text, qsizetype from) {
    for (qsizetype at = text.indexOf(QLatin1Char('\n'), from); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        if (at == 0 || text[at - 1] != QLatin1Char('\r')) return at;
    }
    return text.size();
}

class FolderError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

void makeFolder(const QString& path) {
    if (!AtomicFile::makeFolders(path)) throw FolderError(QStringLiteral("Could not create the folder %1").arg(path));
}

// The rest of the first line that begins with "# ", without splitting the
// whole head into lines.
QString firstTitle(const QString& head) {
    for (qsizetype at = 0; at >= 0 && at < head.size();) {
        if (QStringView(head).mid(at).startsWith(QLatin1String("# "))) {
            const qsizetype end = lineEnd(head, at);
            return head.mid(at + 2, end - at - 2);
        }
        const qsizetype end = lineEnd(head, at);
        at = end < head.size() ? end + 1 : -1;
    }
    return {};
}

void sortNewestFirst(QList<IndexEntry>& list) {
    sortByKeyDescending(list, [](const IndexEntry& entry) { return entry.updated.toMSecsSinceEpoch(); });
}

}  // namespace

const QHash<QString, int>& sectionCap() {
    static const QHash<QString, int> caps = {
        {QStringLiteral("Dictations"), 100}, {QStringLiteral("Calls"), 500}, {QStringLiteral("recordings"), 500}};
    return caps;
}

void scaffold(const QString& root, std::stop_token stop) {
    // Not the recordings folder: it may lie on a drive not mounted, where a
    // folder made in its place would tell the voice gallery its recordings
    // are gone. What records a call or a dictation makes it.
    for (const char* folder : {"Projects", "People", "Calls", "Dictations"})
        makeFolder(QDir(root).filePath(QLatin1String(folder)));
    // A write killed at the wrong moment leaves its temporary copy; one older
    // than a minute belongs to no write still going on.
    for (const char* folder : {".", "Projects", "People", "Calls", "Dictations", "recordings"})
        AtomicFile::clearStaleTemporaries(QDir(root).filePath(QLatin1String(folder)), std::chrono::minutes(1), stop);
}

void regenerate(const QString& root, const QDateTime& now, const QString& owner, std::stop_token stop) {
    // Pages are read, then written back with their managed sections.
    const LibraryWriteLock turn;
    const QDir dir(root);
    QHash<QString, QList<IndexEntry>> perFolder;
    QList<IndexEntry> records;
    for (const char* folder : kNoteFolders) {
        const QString name = QLatin1String(folder);
        perFolder[name] = entries(dir.filePath(name), name, stop);
        records += perFolder[name];
    }
    // A stopped read has missed notes: pages and index made from it would
    // drop them.
    if (stop.stop_requested()) return;
    sortNewestFirst(records);
    EntityPages::accumulate(records, root, owner, stop);
    if (stop.stop_requested()) return;

    const QTimeZone zone = QTimeZone::systemTimeZone();
    QString text = QStringLiteral("# Quillory Index\nUpdated ") +
                   format(now, QStringLiteral("yyyy-MM-dd HH:mm"), zone) + QLatin1Char('\n');
    for (const Section& section : kSections) {
        const QString folder = QLatin1String(section.folder);
        const QList<IndexEntry> list =
            perFolder.contains(folder) ? perFolder.value(folder) : entries(dir.filePath(folder), folder);
        if (list.isEmpty()) continue;
        const QString title = QLatin1String(section.title);
        text += QStringLiteral("\n## ") + title + QLatin1Char('\n');
        const qsizetype cap = sectionCap().value(folder, -1);
        const qsizetype shown = cap < 0 ? list.size() : std::min(cap, list.size());
        for (qsizetype i = 0; i < shown; ++i) {
            const IndexEntry& entry = list[i];
            // File names and gists are outside text: a line break would start
            // a heading of its own.
            text += QStringLiteral("- [[") + Frontmatter::singleLine(entry.name) + QStringLiteral("]]");
            const QString gist = Frontmatter::singleLine(entry.gist);
            if (!gist.isEmpty()) text += QStringLiteral(" - ") + gist;
            text += QStringLiteral(" (upd ") + format(entry.updated, QStringLiteral("MM-dd"), zone) + QStringLiteral(")\n");
        }
        if (list.size() > shown) {
            text += QStringLiteral("- ...and %1 older %2 in %3/\n")
                        .arg(list.size() - shown)
                        .arg(title.toLower(), folder);
        }
    }
    // Rebuilds within the same minute often change nothing; an unchanged
    // index is left as it is rather than written and synced again.
    const QString path = dir.filePath(QStringLiteral("INDEX.md"));
    if (AtomicFile::readText(path) == text) return;
    AtomicFile::writeText(path, text, AtomicFile::Folder::MustExist, root);
}

QList<IndexEntry> entries(const QString& folderPath, const QString& folder, std::stop_token stop) {
    // Read as listed and ordered after: a stop asked for while a large
    // folder's names would be sorted first had to wait for the sort.
    const QStringList names = NoteFiles::markdownNames(folderPath, stop);
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    QList<IndexEntry> list;
    list.reserve(names.size());
    std::vector<std::pair<qint64, qsizetype>> order;  // (updated, name) of each entry read
    order.reserve(size_t(names.size()));
    for (qsizetype at = 0; at < names.size() && !stop.stop_requested(); ++at) {
        if (auto e = entry(prefix + names[at], folder)) {
            order.emplace_back(e->updated.toMSecsSinceEpoch(), at);
            list.append(std::move(*e));
        }
    }
    if (stop.stop_requested()) return list;
    // Newest first; equal times in file name order.
    std::vector<qsizetype> place(order.size());
    std::iota(place.begin(), place.end(), qsizetype(0));
    std::sort(place.begin(), place.end(), [&](qsizetype a, qsizetype b) {
        const auto& [timeA, nameA] = order[size_t(a)];
        const auto& [timeB, nameB] = order[size_t(b)];
        return timeA != timeB ? timeA > timeB : names[nameA] < names[nameB];
    });
    QList<IndexEntry> sorted;
    sorted.reserve(list.size());
    for (const qsizetype from : place) sorted.append(std::move(list[from]));
    return sorted;
}

std::optional<IndexEntry> entry(const QString& path, const QString& folder) {
    const auto read = NoteFiles::readHead(path, NoteParser::kHeadBytes);
    if (!read) return std::nullopt;
    // A note that is no UTF-8 would put replacement characters into the
    // index and name People pages after them: it feeds neither.
    const std::optional<QString> decoded = NoteParser::decodeHeadStrictly(read->bytes());
    if (!decoded) return std::nullopt;
    const QString& head = *decoded;
    const Frontmatter::Block block = Frontmatter::parse(head).value_or(Frontmatter::Block{});

    IndexEntry e;
    e.name = NoteFiles::baseName(path);
    if (const auto description = block.value(QStringLiteral("description")); description && !description->isEmpty()) {
        e.gist = *description;
    } else {
        e.gist = firstTitle(head);
    }
    const auto date = block.value(QStringLiteral("date"));
    std::optional<QDateTime> parsed;
    if (date) parsed = NoteParser::isoDate(*date);
    if (parsed) {
        e.updated = *parsed;
    } else {
        const QDateTime modified = read->modified();
        e.updated = modified.isValid() ? modified : NoteParser::distantPast();
    }
    e.names = NoteParser::listInline(block, QStringLiteral("participants"));
    for (const QString& person : NoteParser::listInline(block, QStringLiteral("people"))) {
        if (!e.names.contains(person)) e.names.append(person);
    }
    e.projects = NoteParser::listInline(block, QStringLiteral("projects"));
    e.source = sourceToken(block.value(QStringLiteral("source")), folder);
    e.namesMayCreatePages = folder == QLatin1String("Calls");
    e.tree = folder;
    const auto duration = block.value(QStringLiteral("duration"));
    if (date && !date->isEmpty() && duration && !duration->isEmpty()) e.captureKey = *date + QLatin1Char('|') + *duration;
    return e;
}

QString sourceToken(const std::optional<QString>& value, const QString& folder) {
    if (value) {
        static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        const QStringList words = value->split(space, Qt::SkipEmptyParts);
        if (!words.isEmpty()) return words.front();
    }
    if (folder == QLatin1String("Calls")) return QStringLiteral("call");
    if (folder == QLatin1String("Dictations")) return QStringLiteral("dictation");
    return folder.toLower();
}

QString format(const QDateTime& moment, const QString& pattern) { return FixedDate::format(moment, pattern); }

QString format(const QDateTime& moment, const QString& pattern, const QTimeZone& zone) {
    return FixedDate::format(moment, pattern, zone);
}

}  // namespace ContextIndexer
