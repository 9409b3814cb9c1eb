#pragma once

#include <QSet>
#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// User-perceived characters of a QString, close enough to Unicode's extended
// grapheme clusters for dictated text: a base code point with its combining
// marks, variation selectors, emoji modifiers and zero-width-joined parts, a
// regional-indicator pair, or CR LF. The dictation passes reason in these
// characters, so a decomposed accent never splits a word.
namespace TextChars {

struct Char {
    qsizetype start = 0;  // UTF-16 offset
    qsizetype end = 0;    // one past, UTF-16 offset
    char32_t first = 0;   // the base code point that gives the character its class
};

std::vector<Char> split(const QString& text);
qsizetype count(const QString& text);

bool isLetter(char32_t c);
bool isNumber(char32_t c);
inline bool isLetterOrNumber(char32_t c) { return isLetter(c) || isNumber(c); }
bool isSpace(char32_t c);
bool isUpper(char32_t c);

// The first character upper-cased when that gives exactly one character;
// otherwise the text unchanged ("ß" stays, its upper case is two letters).
QString capitalisedFirst(const QString& text);

// The string as a list of code points, for edit distances.
std::u32string codePoints(const QString& text);

// The optimal string alignment distance (restricted Damerau-Levenshtein):
// insertions, deletions, substitutions and swaps of neighbours cost 1 each.
int osaDistance(std::u32string_view a, std::u32string_view b);

// A set of words given in UTF-8, each its own literal or all in one
// space-separated literal.
QSet<QString> wordSet(std::initializer_list<const char*> words);
QSet<QString> wordSetOf(const char* spaceSeparated);

}  // namespace TextChars
