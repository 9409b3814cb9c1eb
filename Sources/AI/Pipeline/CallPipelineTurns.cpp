#include "CallPipeline.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

QString CallPipeline::trimmedSpaces(const QString& text) {
    const auto trims = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && trims(text.at(from))) ++from;
    while (to > from && trims(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

QStringList CallPipeline::whiteSpaceWords(const QString& text) {
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            words << text.mid(start, i - start);
            start = -1;
        }
    }
    return words;
}

std::optional<std::vector<CallPipeline::Turn>> CallPipeline::wordLevelTurns(
    const std::vector<RecognisedSegment>& segments, const SpeakerAssigner& speakerFor) {
    if (std::none_of(segments.begin(), segments.end(), [](const RecognisedSegment& s) { return s.hasWords(); })) {
        return std::nullopt;
    }
    std::vector<Turn> turns;
    for (const RecognisedSegment& segment : segments) {
        if (segment.hasWords()) {
            std::vector<Turn> own;
            for (const RecognisedSegment::Word& w : *segment.words) {
                const QString word = trimmedSpaces(w.word);
                if (word.isEmpty()) continue;
                const QString speaker = speakerFor(w.start, w.end);
                if (!own.empty() && own.back().speaker == speaker) {
                    own.back().text += QLatin1Char(' ') + word;
                    own.back().end = std::max(own.back().end, w.end);
                } else {
                    own.push_back({w.start, w.end, word, speaker});
                }
            }
            turns.insert(turns.end(), own.begin(), own.end());
        } else {
            const QString text = trimmedSpaces(segment.text);
            if (!text.isEmpty()) turns.push_back({segment.start, segment.end, text, speakerFor(segment.start, segment.end)});
        }
    }
    if (turns.empty()) return std::nullopt;
    return turns;
}

std::vector<CallPipeline::Turn> CallPipeline::smoothTurns(std::vector<Turn> turns) {
    size_t i = 1;
    while (i + 1 < turns.size()) {
        const Turn& previous = turns[i - 1];
        const Turn& middle = turns[i];
        const Turn& next = turns[i + 1];
        if (words(middle.text) < 3 && previous.speaker == next.speaker && middle.speaker != previous.speaker) {
            Turn merged{previous.start, std::max(middle.end, next.end),
                        previous.text + QLatin1Char(' ') + middle.text + QLatin1Char(' ') + next.text, previous.speaker};
            turns[i - 1] = std::move(merged);
            turns.erase(turns.begin() + std::ptrdiff_t(i), turns.begin() + std::ptrdiff_t(i + 2));
            i = std::max<size_t>(i - 1, 1);
        } else {
            ++i;
        }
    }
    return turns;
}

std::map<QString, QString> CallPipeline::remoteNumbering(const std::vector<Turn>& turns, const QStringList& others) {
    static const QRegularExpression remote(QRegularExpression::anchoredPattern(QStringLiteral("Remote \\d+")));
    std::map<QString, QString> numbering;
    const auto number = [&](const QString& label) {
        if (numbering.count(label) || !remote.match(label).hasMatch()) return;
        numbering[label] = QStringLiteral("Remote %1").arg(numbering.size() + 1);
    };
    for (const Turn& turn : turns) number(turn.speaker);
    for (const QString& label : others) number(label);
    return numbering;
}

std::vector<CallPipeline::Turn> CallPipeline::foldMinorRemoteSpeakers(std::vector<Turn> turns) {
    const QString owner = QStringLiteral("Mic");
    QStringList order;  // remote speakers as first heard
    QHash<QString, long> counts;
    for (const Turn& turn : turns) {
        if (turn.speaker == owner) continue;
        if (!counts.contains(turn.speaker)) order << turn.speaker;
        counts[turn.speaker] += words(turn.text);
    }
    if (order.size() < 2) return turns;
    QString main = order.front();
    long total = 0;
    for (const QString& speaker : order) {
        total += counts.value(speaker);
        if (counts.value(speaker) > counts.value(main)) main = speaker;  // a tie keeps the one heard first
    }
    QSet<QString> minor;
    for (const QString& speaker : order) {
        const long n = counts.value(speaker);
        if (speaker != main && n <= 24 && double(n) < 0.05 * double(total)) minor.insert(speaker);
    }
    if (minor.isEmpty()) return turns;
    for (Turn& turn : turns) {
        if (minor.contains(turn.speaker)) turn.speaker = main;
    }
    return turns;
}
