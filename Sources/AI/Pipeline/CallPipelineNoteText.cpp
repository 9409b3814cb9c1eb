#include "CallPipeline.h"

#include "NoteSections.h"
#include "OutsideText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kConversationHeading = QStringLiteral("## Conversation");

// Readers take one line per turn, so a line break inside a speaker or a text
// would cut the turn short or open a section of its own; other controls from
// the recogniser never reach the note.
QString noteTextOneLine(const QString& text) { return OutsideText::oneLine(text); }

// Truncated toward zero; what is not a finite number counts as 0.
qint64 noteTextWhole(float value) {
    if (!std::isfinite(value)) return 0;
    const double limit = 9.0e15;
    return qint64(std::clamp(double(value), -limit, limit));
}

// Where the section that starts at `from` ends: the start of the next line
// that begins with "## ", or the end of the note.
qsizetype noteTextSectionEnd(const QString& note, qsizetype from) {
    qsizetype lineBreak = note.indexOf(QLatin1Char('\n'), from);
    while (lineBreak >= 0) {
        if (note.mid(lineBreak + 1, 3) == QLatin1String("## ")) return lineBreak + 1;
        lineBreak = note.indexOf(QLatin1Char('\n'), lineBreak + 1);
    }
    return note.size();
}

}  // namespace

QString CallPipeline::timeStamp(float start) {
    const qint64 total = start > 0 ? noteTextWhole(start) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
}

QString CallPipeline::transcriptMarkdown(const std::vector<Turn>& turns) {
    QStringList lines;
    lines.reserve(qsizetype(turns.size()));
    for (const Turn& turn : turns) {
        lines << QStringLiteral("**") + noteTextOneLine(turn.speaker) + QStringLiteral("** [") + timeStamp(turn.start) +
                     QStringLiteral("]: ") + noteTextOneLine(turn.text);
    }
    return lines.join(QStringLiteral("\n\n"));
}

QString CallPipeline::coverageNotice(const Completeness::Coverage& coverage) {
    const float speech = std::isfinite(coverage.speechSeconds) ? coverage.speechSeconds : 0.0f;
    const float covered = std::isfinite(coverage.coveredSeconds) ? coverage.coveredSeconds : 0.0f;
    const float share = speech > 0 ? std::min(covered / speech, 1.0f) : 0.0f;
    const qint64 minutes = noteTextWhole(speech / 60.0f);
    const qint64 percent = noteTextWhole(share * 100.0f);
    // More covered than spoken leaves nothing untranscribed, not a negative amount.
    const qint64 untranscribed = std::max<qint64>(noteTextWhole((speech - covered) / 60.0f), 0);
    return QStringLiteral("**Transcript incomplete.** The recording carries about %1 minutes of speech and this "
                          "transcript covers %2% of it, leaving roughly %3 minutes untranscribed. The audio is "
                          "intact: re-transcribe from it rather than trusting what is below.")
        .arg(minutes)
        .arg(percent)
        .arg(untranscribed);
}

QString CallPipeline::withTranscript(const QString& note, const QString& transcript,
                                     const std::optional<QString>& notice) {
    if (transcript.isEmpty()) return note;
    if (note.contains(kConversationHeading)) return note;
    QString out = note + QStringLiteral("\n\n") + kConversationHeading + QStringLiteral("\n\n");
    if (notice) out += *notice + QStringLiteral("\n\n");
    return out + transcript + QStringLiteral("\n");
}

QString CallPipeline::withoutTranscript(const QString& note) {
    QString head = note;
    for (const QString& heading : {QStringLiteral("## Summary"), QStringLiteral("## Commitments"), kConversationHeading}) {
        const qsizetype at = NoteSections::headingAt(head, heading);
        if (at >= 0) head.truncate(at);
    }
    head = head.trimmed();
    QString tail;
    const qsizetype conversation = NoteSections::conversationAt(note);
    if (conversation >= 0) {
        tail = note.mid(noteTextSectionEnd(note, conversation)).trimmed();
    }
    if (tail.isEmpty()) return head + QStringLiteral("\n");
    return head + QStringLiteral("\n\n") + tail + QStringLiteral("\n");
}

std::optional<QString> CallPipeline::transcriptSection(const QString& note) {
    const qsizetype at = NoteSections::conversationAt(note);
    if (at < 0) return std::nullopt;
    const qsizetype from = at + kConversationHeading.size();
    const QString section = note.mid(from, noteTextSectionEnd(note, at) - from).trimmed();
    if (section.isEmpty()) return std::nullopt;
    return section;
}

int CallPipeline::words(const QString& text) {
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        // QChar::isSpace is exactly Unicode's White_Space for these code units.
        const bool space = c.isSpace();
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

int CallPipeline::wordCount(const std::vector<Turn>& turns) {
    int count = 0;
    for (const Turn& turn : turns) count += words(turn.text);
    return count;
}

CallPipeline::WordCounts CallPipeline::channelWordCounts(const std::vector<Turn>& turns) {
    WordCounts counts;
    for (const Turn& turn : turns) {
        (turn.speaker == QStringLiteral("Mic") ? counts.owner : counts.others) += words(turn.text);
    }
    return counts;
}
