#pragma once

#include "PrepassDocument.h"
#include "PrepassReport.h"
#include "QuilloryConfig.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The rule-based cleanup every dictation goes through before any language
// model sees it: the owner's mishearings, fillers, stutters and false starts,
// and the spelling of the people the owner knows. Pure text work on one
// Document; the owner's tables are cached until invalidateConfigCaches().
namespace DictationPrepass {

using WordSet = QSet<QString>;
using MishearingPairs = QuilloryConfig::Mishearings;

struct NameTable;

// The look-ups of name repair and the stutter pass, built once per name
// table rather than once per dictation.
struct NameIndex {
    struct Candidate {  // a spelling a misheard word may be repaired to
        QString canonical;
        QString form;
        QString lower;
        std::u32string lower32;  // `lower` as code points, for the edit distance
        bool isAlias = false;
    };
    struct MultiWord {
        QStringList tokens;
        QStringList lowerTokens;
    };
    WordSet tokens;                    // every word of every name and alias, lower-cased
    QHash<QString, QString> byLower;   // one-word name or alias, lower-cased -> canonical name
    std::vector<Candidate> candidates;
    std::vector<MultiWord> multiWord;  // names with a space, in list order

    static NameIndex build(const NameTable& table);
};

struct NameTable {
    QStringList names;                 // canonical names, list order, duplicates kept
    QHash<QString, QString> aliases;   // alias as written -> canonical name
    std::vector<QString> aliasOrder;   // the aliases in the order they were first met
    std::shared_ptr<const NameIndex> index;  // set by canonicalise()

    // The index, built now when the table was put together by hand.
    std::shared_ptr<const NameIndex> indexOrBuild() const;
};

struct Result {
    QString text;
    PrepassReport report;
};

// --- fillers -------------------------------------------------------------
const WordSet& englishFillers();
const WordSet& polishFillers();
const WordSet& numberWords();
bool looksPolish(const Document& doc);
bool isQuoted(const Document& doc, int i);
std::optional<int> multiTokenFiller(const Document& doc, int i, bool polish);
bool polishFillerVerdict(const Document& doc, int i, const QString& lowerWord);
bool isNumberish(const std::optional<QString>& word);
bool isPlaceholderRun(const QString& word);
void removeFillers(Document& doc, PrepassReport& report);

// --- stutters and false starts -------------------------------------------
const WordSet& commonWords();
int sharedPrefix(const QString& a, const QString& b);
int damerauLevenshtein(const QString& a, const QString& b);
void dedupeStutters(Document& doc, const WordSet& dictionary, const WordSet& nameTokens, PrepassReport& report);

// --- names -----------------------------------------------------------------
const WordSet& polishGivenNames();
const WordSet& polishPrepositions();
bool isDeclensionOf(const QString& lowerWord, const QString& name);
void repairNames(Document& doc, const NameTable& table, const WordSet& immune, const WordSet& dictionary,
                 const WordSet& nameTokens, PrepassReport& report);

// --- the whole pass ----------------------------------------------------------
// The pre-pass on tables the caller supplies. Without a dictionary no word
// counts as an ordinary dictionary word.
Result applyReporting(const QString& text, const NameTable& names, const MishearingPairs& mishearings,
                      const WordSet& immune, const std::optional<WordSet>& dictionary);
// Where the pre-pass reads its word files.
struct Sources {
    QString immuneWordsPath;  // the shipped immune words
    QString dictionaryPath;   // the system word list
    static Sources standard();
};

// The pre-pass with the owner's tables: the People names of `root`, the
// mishearings, the immune words and the system word list.
Result applyFromConfig(const QString& text, const QString& root, const Sources& sources = Sources::standard());

// Every space-separated piece of every name, alias and alias target, lower-cased.
WordSet nameTokens(const NameTable& table);
// Name entries "Name|alias, alias" as the name list gives them.
NameTable canonicalise(const QStringList& entries);
WordSet parseImmuneWords(const QString& text);
// The immune words of the resource file at `path`; empty when it is missing.
WordSet immuneWords(const QString& path);
// Where the shipped immune-word file is: beside the installed or built
// program (share/quillory), else the source checkout's copy.
QString immuneWordsPath();

// Caches.
void invalidateConfigCaches();
NameTable cachedCanonicalNames(const QString& root);
// The immune words of `path`, read once until the next invalidation (or
// until another path is asked for).
WordSet cachedImmuneWords(const QString& path = immuneWordsPath());
// The lower-cased lines of a word list, read once per path for the process.
WordSet systemDictionary(const QString& path);
inline constexpr const char* kSystemWordList = "/usr/share/dict/words";
int nameLoadCount();
int immuneLoadCount();

}  // namespace DictationPrepass
