#include "CallPipeline.h"

#include "Frontmatter.h"
#include "NoteSections.h"
#include "OutsideText.h"
#include "TranscriptCleaner.h"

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

QString CallPipeline::withNewTranscript(const QString& note, const QString& transcript,
                                       const std::optional<QString>& notice) {
    const std::optional<Frontmatter::Block> block = Frontmatter::parse(note);
    const QString body = note.mid(block ? block->bodyStart : 0);
    const NoteSections::RunParts parts = NoteSections::RunParts::of(body);
    // The blank lines the body opens with stay, as the rest of the head does.
    qsizetype opening = 0;
    while (opening < body.size() && body.at(opening).isSpace()) ++opening;
    // What the owner wrote among the old turns stays, after the new ones.
    QStringList own;
    if (const NoteSections::RunParts::Part* conversation = parts.find(NoteSections::RunSection::Conversation)) {
        for (const QString& line : conversation->content.split(QLatin1Char('\n'))) {
            if (line.trimmed().isEmpty() || TranscriptCleaner::parseTurn(line) ||
                line.startsWith(QLatin1String("**Transcript incomplete.**")))
                continue;
            own << line;
        }
    }
    QStringList blocks;
    if (notice) blocks << *notice;
    if (!transcript.isEmpty()) blocks << transcript;
    if (!own.isEmpty()) blocks << own.join(QLatin1Char('\n'));
    const QString content = blocks.join(QStringLiteral("\n\n"));
    // The summary and the commitments stay until the analysis of the new
    // turns writes them again where they stand.
    const auto kept = [&](NoteSections::RunSection section) -> std::optional<QString> {
        const NoteSections::RunParts::Part* part = parts.find(section);
        if (!part || part->content.trimmed().isEmpty()) return std::nullopt;
        return part->content.trimmed();
    };
    return note.left(note.size() - body.size()) + body.left(opening) +
           parts.joined(kept(NoteSections::RunSection::Summary), kept(NoteSections::RunSection::Commitments),
                        content.isEmpty() ? std::nullopt : std::optional<QString>(content));
}

namespace {

struct MergeTurn {
    qsizetype line = 0;
    QString speaker;
    QString prefix;
    QString text;
    QString key;  // its stamp and text: what the owner's rename of a speaker leaves as it was
};

std::vector<MergeTurn> mergeTurns(const QStringList& lines) {
    std::vector<MergeTurn> turns;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<TranscriptCleaner::Line> turn = TranscriptCleaner::parseTurn(lines[i]);
        if (!turn) continue;
        const qsizetype close = turn->prefix.indexOf(QLatin1String("**"), 2);
        const QString speaker = turn->prefix.mid(2, close - 2);
        const qsizetype open = turn->prefix.indexOf(QLatin1Char('['), close);
        const qsizetype shut = open < 0 ? -1 : turn->prefix.indexOf(QLatin1Char(']'), open);
        const QString stamp = shut < 0 ? QString() : turn->prefix.mid(open, shut - open + 1);
        turns.push_back({i, speaker, turn->prefix, turn->text, stamp + QChar(0x1f) + turn->text});
    }
    return turns;
}

// Pairs of (read, now) turns with the same stamp and text, in order: the
// longest such run, common ends first. A table past a few million cells
// (two hours of turns edited all over) pairs greedily instead.
std::vector<std::pair<size_t, size_t>> pairedTurns(const std::vector<MergeTurn>& read, const std::vector<MergeTurn>& now) {
    std::vector<std::pair<size_t, size_t>> pairs;
    size_t head = 0;
    while (head < read.size() && head < now.size() && read[head].key == now[head].key) {
        pairs.emplace_back(head, head);
        ++head;
    }
    size_t tail = 0;
    while (tail < read.size() - head && tail < now.size() - head &&
           read[read.size() - 1 - tail].key == now[now.size() - 1 - tail].key)
        ++tail;
    const size_t n = read.size() - head - tail;
    const size_t m = now.size() - head - tail;
    if (n > 0 && m > 0) {
        if (n * m <= 4'000'000) {
            std::vector<std::vector<quint32>> longest(n + 1, std::vector<quint32>(m + 1, 0));
            for (size_t i = n; i-- > 0;)
                for (size_t j = m; j-- > 0;)
                    longest[i][j] = read[head + i].key == now[head + j].key ? longest[i + 1][j + 1] + 1
                                                                            : std::max(longest[i + 1][j], longest[i][j + 1]);
            for (size_t i = 0, j = 0; i < n && j < m;) {
                if (read[head + i].key == now[head + j].key) {
                    pairs.emplace_back(head + i++, head + j++);
                } else if (longest[i + 1][j] >= longest[i][j + 1]) {
                    ++i;
                } else {
                    ++j;
                }
            }
        } else {
            size_t from = 0;
            for (size_t j = 0; j < m; ++j) {
                for (size_t i = from; i < n; ++i) {
                    if (read[head + i].key != now[head + j].key) continue;
                    pairs.emplace_back(head + i, head + j);
                    from = i + 1;
                    break;
                }
            }
        }
    }
    for (size_t t = tail; t-- > 0;) pairs.emplace_back(read.size() - 1 - t, now.size() - 1 - t);
    return pairs;
}

}  // namespace

CallPipeline::ConversationMerge CallPipeline::mergedConversation(const QString& read, const QString& ours,
                                                                 const QString& now) {
    if (now.trimmed() == read.trimmed()) return {ours, {}};
    const QStringList readLines = read.split(QLatin1Char('\n'));
    const QStringList ourLines = ours.split(QLatin1Char('\n'));
    QStringList nowLines = now.split(QLatin1Char('\n'));
    const std::vector<MergeTurn> readTurns = mergeTurns(readLines);
    const std::vector<MergeTurn> nowTurns = mergeTurns(nowLines);
    std::vector<bool> placed(readTurns.size(), false);
    for (const auto& [r, n] : pairedTurns(readTurns, nowTurns)) {
        placed[r] = true;
        const MergeTurn& was = readTurns[r];
        if (was.line >= ourLines.size()) continue;
        const std::optional<TranscriptCleaner::Line> mine = TranscriptCleaner::parseTurn(ourLines[was.line]);
        if (!mine) continue;
        const MergeTurn& theirs = nowTurns[n];
        // Ours under the speaker the owner gave the turn, when they gave it one.
        const QString prefix = theirs.speaker == was.speaker ? mine->prefix : theirs.prefix;
        nowLines[theirs.line] = prefix + mine->text;
    }
    QStringList unapplied;
    for (size_t r = 0; r < readTurns.size(); ++r) {
        const MergeTurn& was = readTurns[r];
        if (placed[r] || was.line >= ourLines.size() || ourLines[was.line] == readLines[was.line]) continue;
        const qsizetype open = was.prefix.indexOf(QLatin1Char('['));
        const qsizetype shut = was.prefix.indexOf(QLatin1Char(']'), open);
        unapplied << (open >= 0 && shut > open ? was.prefix.mid(open + 1, shut - open - 1) : was.speaker);
    }
    return {nowLines.join(QLatin1Char('\n')), unapplied};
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
