#pragma once

#include "Frontmatter.h"
#include "NoteBody.h"
#include "SharedTexts.h"
#include "StreamNote.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// The readers of note files: a listed note from its first bytes, an opened
// note from the whole file, and the list values of front matter.
namespace NoteParser {

// How many bytes of a note the list readers look at.
inline constexpr qint64 kHeadBytes = 4096;

// Earlier than any note's date.
QDateTime distantPast();

// Nothing when the file cannot be opened or read. With `texts`, values that
// repeat across notes (labels, states, names) share one copy.
std::optional<StreamNote> streamNote(const QString& path, NoteKind kind, SharedTexts* texts = nullptr);

// The first `bytes` bytes as UTF-8; invalid or cut sequences become U+FFFD.
std::optional<QString> head(const QString& path, qint64 bytes);
QString decodeHead(const QByteArray& bytes);
// The head read strictly: nothing when it holds bytes that are no UTF-8; a
// character cut at the head's end is left out, not taken for an error.
std::optional<QString> decodeHeadStrictly(const QByteArray& bytes);

// "[a, b]" as its items; a value without brackets is one item.
QStringList listInline(const std::optional<QString>& value);
// The list written under a key: its inline value, or the block list of
// "- item" lines under it when the key's own value is empty.
QStringList listInline(const Frontmatter::Block& block, const QString& key);
QStringList listInline(const QString& text, const QString& key);

std::optional<QDateTime> isoDate(const QString& text);

// Never fails: an unreadable note opens as an empty body.
NoteBody body(const QString& path);
NoteBody bodyOfText(const QString& text);

}  // namespace NoteParser
