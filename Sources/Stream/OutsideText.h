#pragma once

#include <QString>

// Text from a model or a server on its way into a note. It is data: it may
// not carry control characters into the file, nor open a heading, a
// front-matter fence or a turn line of its own.
namespace OutsideText {

// CR LF and a lone CR become a line feed; every other C0 control but tab and
// line feed, and DEL, becomes U+FFFD; direction controls are dropped.
QString withoutControls(const QString& text);

// The invisible characters that reorder the text around them, so that a
// title or a file name shows other than it reads: Unicode's Bidi_Control
// set, the embeddings and overrides (U+202A to U+202E), the isolates
// (U+2066 to U+2069) and the marks (U+200E, U+200F, U+061C). The one list
// every stripping of them uses.
bool isDirectionControl(QChar c);

// withoutControls on one line: every line break (LF, VT, FF, NEL, U+2028,
// U+2029) becomes a space, for a turn, a list item or a label.
QString oneLine(const QString& text);

// Whether a note's readers would take this line for structure: a heading
// ("#" after at most three spaces), a "---" fence or a turn line ("**", a
// name, "**" and more).
bool isStructureLine(QStringView line);

// withoutControls, then every structure line gets its leading mark escaped
// with a backslash, so it reads as the text it is.
QString forNote(const QString& text);

// The text forNote escaped as it was written, for showing: the backslash
// before a structure line's mark taken away. Never written back.
QString fromNote(const QString& text);

}  // namespace OutsideText
