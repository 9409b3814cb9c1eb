#include "DictationPrepass.h"

#include "AtomicFile.h"
#include "KnownNames.h"
#include "Log.h"
#include "PeoplePagesChanges.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace DictationPrepass {
namespace {

// The owner's tables: per library root names, and the immune words.
std::mutex configLock;
QHash<QString, NameTable> nameCache;
std::optional<WordSet> immuneCache;
QString immuneCachePath;
int nameLoads = 0;
int immuneLoads = 0;
quint64 nameGeneration = 0;  // a table read before an invalidation is not stored after it
quint64 peopleWritesSeen = 0;  // People-page writes the cached name tables already include

// Word lists live for the process, including one that failed to read.
std::mutex dictionaryLock;
QHash<QString, WordSet> dictionaryCache;
QSet<QString> dictionaryMissingLogged;

QString trimmedHorizontal(QStringView s) {
    qsizetype from = 0;
    qsizetype to = s.size();
    auto horizontal = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && horizontal(s[from])) ++from;
    while (to > from && horizontal(s[to - 1])) --to;
    return s.mid(from, to - from).toString();
}


}  // namespace

WordSet nameTokens(const NameTable& table) { return table.indexOrBuild()->tokens; }

Result applyReporting(const QString& input, const NameTable& names, const MishearingPairs& mishearings,
                      const WordSet& immune, const std::optional<WordSet>& dictionary) {
    Result result;
    QString text = input.normalized(QString::NormalizationForm_C);
    if (!mishearings.empty()) {
        const QString fixed = QuilloryConfig::applyMishearings(text, mishearings);
        if (fixed != text) {
            result.report.add(PrepassReport::Kind::mishearing, text, fixed);
            text = fixed;
        }
    }
    static const WordSet noWords;
    const WordSet& dict = dictionary ? *dictionary : noWords;
    const std::shared_ptr<const NameIndex> index = names.indexOrBuild();
    const WordSet& tokens = index->tokens;
    Document doc(text);
    removeFillers(doc, result.report);
    dedupeStutters(doc, dict, tokens, result.report);
    repairNames(doc, names, immune, dict, tokens, result.report);
    result.text = doc.render();
    return result;
}

Sources Sources::standard() { return {DictationPrepass::immuneWordsPath(), QString::fromLatin1(kSystemWordList)}; }

Result applyFromConfig(const QString& text, const QString& root, const Sources& sources) {
    const NameTable names = cachedCanonicalNames(root);
    const MishearingPairs mishearings = QuilloryConfig::mishearings();
    const WordSet immune = cachedImmuneWords(sources.immuneWordsPath);
    const WordSet dictionary = systemDictionary(sources.dictionaryPath);
    return applyReporting(text, names, mishearings, immune, dictionary);
}

NameTable canonicalise(const QStringList& entries) {
    NameTable table;
    for (const QString& entry : entries) {
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        QStringList pieces;
        if (bar < 0) {
            pieces << entry;
        } else {
            pieces << entry.left(bar) << entry.mid(bar + 1);
        }
        pieces.removeAll(QString());
        if (pieces.isEmpty()) continue;
        const QString name = trimmedHorizontal(pieces.front());
        if (name.isEmpty()) continue;
        table.names.append(name);
        if (pieces.size() < 2) continue;
        for (const QString& part : pieces[1].split(QLatin1Char(','))) {
            const QString alias = trimmedHorizontal(part);
            if (alias.isEmpty()) continue;
            if (!table.aliases.contains(alias)) table.aliasOrder.push_back(alias);
            table.aliases.insert(alias, name);
        }
    }
    table.index = std::make_shared<const NameIndex>(NameIndex::build(table));
    return table;
}

WordSet parseImmuneWords(const QString& text) {
    WordSet words;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString word = trimmedHorizontal(line).toLower();
        if (word.isEmpty() || word.startsWith(QLatin1Char('#'))) continue;
        words.insert(word);
    }
    return words;
}

WordSet immuneWords(const QString& path) {
    if (path.isEmpty()) return {};
    const std::optional<QString> text = AtomicFile::readText(path);
    return text ? parseImmuneWords(*text) : WordSet();
}

QString immuneWordsPath() {
    static const QString path = [] {
        const QString installed = QuilloryPaths::resource(QStringLiteral("quillory/immune-words.txt"));
        if (!installed.isEmpty()) return installed;
#ifdef QUILLORY_SOURCE_ROOT
        const QString dev = QStringLiteral(QUILLORY_SOURCE_ROOT "/resources/immune-words.txt");
        if (QFileInfo::exists(dev)) return dev;
#endif
        return QString();
    }();
    return path;
}

void invalidateConfigCaches() {
    std::lock_guard lock(configLock);
    immuneCache.reset();
    nameCache.clear();
    ++nameGeneration;
}

NameTable cachedCanonicalNames(const QString& root) {
    const QString key = QDir::cleanPath(root);
    quint64 generation = 0;
    {
        // Read before the pages are, so a write during the read drops the table next time.
        const quint64 peopleWrites = PeoplePagesChanges::count();
        std::lock_guard lock(configLock);
        if (peopleWrites != peopleWritesSeen) {
            nameCache.clear();
            ++nameGeneration;
            peopleWritesSeen = peopleWrites;
        }
        const auto it = nameCache.constFind(key);
        if (it != nameCache.constEnd()) return *it;
        ++nameLoads;
        generation = nameGeneration;
    }
    NameTable table = canonicalise(DictationCleanup::knownNames(root));
    std::lock_guard lock(configLock);
    if (generation == nameGeneration) nameCache.insert(key, table);
    return table;
}

WordSet cachedImmuneWords(const QString& path) {
    std::lock_guard lock(configLock);
    if (!immuneCache || immuneCachePath != path) {
        ++immuneLoads;
        immuneCache = immuneWords(path);
        immuneCachePath = path;
    }
    return *immuneCache;
}

WordSet systemDictionary(const QString& path) {
    std::lock_guard lock(dictionaryLock);
    const auto it = dictionaryCache.constFind(path);
    if (it != dictionaryCache.constEnd()) return *it;
    WordSet words;
    const std::optional<QString> text = AtomicFile::readText(path);
    if (!text) {
        if (!dictionaryMissingLogged.contains(path)) {
            dictionaryMissingLogged.insert(path);
            Log::line(path + QStringLiteral(" not readable, the pre-pass dictionary guard is OFF (ordinary words are "
                                             "no longer protected from fuzzy name matching). Install a word list there (Debian: wamerican) to turn it "
                                             "on."));
        }
    } else {
        words.reserve(text->count(QLatin1Char('\n')) + 1);
        for (QStringView line : QStringView(*text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString word = trimmedHorizontal(line).toLower();
            if (!word.isEmpty()) words.insert(word);
        }
    }
    dictionaryCache.insert(path, words);
    return words;
}

int nameLoadCount() {
    std::lock_guard lock(configLock);
    return nameLoads;
}

int immuneLoadCount() {
    std::lock_guard lock(configLock);
    return immuneLoads;
}

}  // namespace DictationPrepass
