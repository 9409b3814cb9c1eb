#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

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

// The sections a call's runs write: the first "## Summary" and
// "## Commitments" and the last "## Conversation". Every other section is
// the owner's, wherever it stands.
enum class RunSection { Summary, Commitments, Conversation };

// A note body cut at the sections runs write: what stands before the first
// of them (the title line, notices, the owner's sections there), then each
// of them in the note's order, with the owner's text that follows it up to
// the next one.
struct RunParts {
    struct Part {
        RunSection section;
        QString content;  // after its heading line, up to the next "## " line
        QString after;    // the owner's text after it, up to the next run section
    };
    QString head;
    std::vector<Part> parts;

    static RunParts of(const QString& body);
    const Part* find(RunSection section) const;

    // A new body: the head trimmed, then the sections given, each where it
    // stands or, when the note has none, where the runs put it (a summary
    // before the commitments, both before the conversation), each followed by
    // the owner's text that followed it, trimmed. A section not given is left
    // out, and the owner's text after it stays. Contents go in as given, a
    // blank line before each block; the conversation follows a head of no
    // sections of its own on the next line.
    QString joined(const std::optional<QString>& summary, const std::optional<QString>& commitments,
                   const std::optional<QString>& conversation) const;
};

}  // namespace NoteSections
