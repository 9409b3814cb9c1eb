#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The "## " sections of a note body as plain text: where one runs, an empty
// one dropped, the conversation read out. Shared by the note editor, the
// review checks and the call pipeline, so they agree on where a section ends.
namespace NoteSections {

// Where a heading line starts: a line (at the start of the text or after a
// line feed) that is the heading and nothing else but trailing blanks. Text
// that merely holds the heading's characters is no heading. -1 when none.
qsizetype headingAt(QStringView text, QStringView heading);
qsizetype lastHeadingAt(QStringView text, QStringView heading);

// Where the note's conversation heading is: the last "## Conversation" line,
// the one the pipeline writes at the end. -1 when none.
qsizetype conversationAt(QStringView text);

// The content of the first `heading` line: from just after the heading to the
// first line feed followed by "## " after it, or to the end.
struct Range {
    qsizetype from = 0;
    qsizetype end = 0;
};
std::optional<Range> content(const QString& text, QStringView heading);

// The first `heading` with its content removed when the content is only white
// space; the next heading takes its place. Otherwise the text unchanged.
QString droppingEmptySection(const QString& text, QStringView heading);
inline QString droppingEmptyCommitments(const QString& text) {
    return droppingEmptySection(text, u"## Commitments");
}

// Everything after the conversation heading, trimmed; nothing when the
// heading is missing or only white space follows it.
std::optional<QString> transcriptSection(const QString& text);

}  // namespace NoteSections
