#pragma once

#include "QuilloryError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The field block at the top of every note and page, between two lines of
// three hyphens. The one reader and the one field editor of that block: it
// works on text held in memory and never touches a file.
//
// Rewrites change only the lines of the fields they are asked to change (with
// the indented lines or block-list items written under them); every other
// line of the block stays as the owner's editor wrote it.
namespace Frontmatter {

struct Field {
    QString key;
    QString value;
    bool operator==(const Field&) const = default;
};

struct Block {
    QList<Field> fields;
    qsizetype bodyStart = 0;  // index into the text where the body begins
    // Block-list items under the first field of a key, for the fields whose
    // value is empty and that have "- item" lines written under them.
    QList<std::pair<QString, QStringList>> blockLists;

    std::optional<QString> value(const QString& key) const;
    std::optional<QStringList> blockList(const QString& key) const;
};

using Update = std::pair<QString, QString>;

// Errors in the domain "Quillory".
class Error : public QuilloryError {
public:
    Error(int code, const QString& sentence) : QuilloryError(sentence), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A key outside managedKeys(); code 10.
class UnmanagedKeyError : public Error {
public:
    explicit UnmanagedKeyError(const QString& key);
    QString key() const { return m_key; }

private:
    QString m_key;
};

// The note opens a block this reader cannot parse (CRLF line ends, a
// byte-order mark); adding a block in front would leave two. Code 11.
class UnreadableBlockError : public Error {
public:
    UnreadableBlockError();
};

// The twenty keys that upsert and remove accept, in their declared order.
const QStringList& managedKeys();
bool isManaged(const QString& key);

std::optional<Block> parse(const QString& text);
// The first field with this key.
std::optional<QString> value(const QString& text, const QString& key);
// The items of a block list written on the lines under the key's first field
// ("aliases:" then "  - Bob" lines); nothing when that field has a value of
// its own or no items follow it.
std::optional<QStringList> blockList(const QString& text, const QString& key);

// Replaces the first field of each key in place (dropping the lines written
// under it) or appends it; adds a block in front of a text that has none.
// Values are made single-line. Throws UnmanagedKeyError before any work, and
// UnreadableBlockError (after one log line) for a note it must not prepend to.
QString upsert(const QString& text, const QList<Update>& updates);
// Drops every field of these keys with the lines written under them.
QString remove(const QString& text, const QStringList& keys);

// "[a, b]": the list syntax every writer uses. Line breaks and control
// characters become spaces, "," and "]" inside an item become spaces (they
// would split or end the list), and items left empty are dropped.
QString inlineList(const QStringList& items);

// A value as a single line: each run of line breaks and control characters
// becomes one space; direction controls (OutsideText) are dropped.
QString singleLine(const QString& value);

// The lines of a text: a line feed ends a line unless a carriage return
// stands before it (a CRLF pair is no line break in a note). The views point
// into `text`, which must outlive them.
QList<QStringView> lines(QStringView text);

// The pieces of a text between line breaks (line feed, vertical tab, form
// feed, carriage return, next line, line and paragraph separators); empty
// pieces are dropped.
QStringList splitAtLineBreaks(const QString& text);

// Spaces and tabs (every Unicode space separator and the horizontal tab).
bool isBlank(QChar c);
QString trimBlanks(const QString& text);

}  // namespace Frontmatter
