#include "ParakeetASR.h"

#include <QTextBoundaryFinder>

namespace ParakeetASR {

namespace {

constexpr double parakeetMaxGapSeconds = 0.8;
constexpr double parakeetMaxSegmentSeconds = 30;

QStringList parakeetGraphemes(const QString& text) {
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype to = finder.position();
        clusters.append(text.mid(from, to - from));
        from = to;
    }
    return clusters;
}

bool parakeetIsLetter(const QString& cluster) {
    if (cluster.isEmpty()) return false;
    const char32_t first = cluster.at(0).isHighSurrogate() && cluster.size() > 1
                               ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                               : cluster.at(0).unicode();
    return QChar::isLetter(first);
}

RecognisedSegment parakeetSegment(int index, std::span<const TimedWord> words) {
    RecognisedSegment segment;
    segment.id = index;
    segment.seek = 0;
    segment.start = static_cast<float>(words.front().start);
    segment.end = static_cast<float>(words.back().end);
    QStringList texts;
    std::vector<RecognisedSegment::Word> timings;
    timings.reserve(words.size());
    for (const TimedWord& word : words) {
        texts.append(word.word);
        timings.push_back({word.word, {}, static_cast<float>(word.start), static_cast<float>(word.end), 1.0f});
    }
    segment.text = texts.join(QLatin1Char(' '));
    segment.tokenLogProbs = {QHash<int, float>()};
    segment.temperature = 1.0f;
    segment.avgLogprob = 0;
    segment.compressionRatio = 1.0f;
    segment.noSpeechProb = 0;
    segment.words = std::move(timings);
    return segment;
}

}  // namespace

const QSet<QString>& supportedLanguages() {
    static const QSet<QString> languages{QStringLiteral("en")};
    return languages;
}

bool serves(const std::optional<QString>& language) {
    return language && supportedLanguages().contains(language->toLower());
}

std::vector<TimedWord> timedWords(std::span<const TokenTiming> tokens) {
    std::vector<TimedWord> words;
    std::optional<TimedWord> current;
    auto finishWord = [&] {
        if (current && !current->word.trimmed().isEmpty()) words.push_back(*current);
        current.reset();
    };
    for (const TokenTiming& token : tokens) {
        if (token.token.isEmpty() || token.token == QLatin1String("<blank>") || token.token == QLatin1String("<pad>"))
            continue;
        const QChar first = token.token.at(0);
        if (first == QChar(0x2581) || first == QLatin1Char(' ')) {
            finishWord();
            current = TimedWord{token.token.mid(1), token.start, token.end};
        } else if (current) {
            current->word += token.token;
            current->end = token.end;
        } else {
            current = TimedWord{token.token, token.start, token.end};
        }
    }
    finishWord();
    return words;
}

std::vector<RecognisedSegment> segments(std::span<const TimedWord> words) {
    std::vector<RecognisedSegment> result;
    size_t pendingFrom = 0;
    auto flush = [&](size_t to) {
        if (to > pendingFrom) result.push_back(parakeetSegment(static_cast<int>(result.size()),
                                                               words.subspan(pendingFrom, to - pendingFrom)));
        pendingFrom = to;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > pendingFrom) {
            const TimedWord& last = words[i - 1];
            const TimedWord& word = words[i];
            if (endsSentence(last.word) || word.start - last.end > parakeetMaxGapSeconds ||
                word.end - words[pendingFrom].start > parakeetMaxSegmentSeconds)
                flush(i);
        }
    }
    flush(words.size());
    return result;
}

bool endsSentence(const QString& word) {
    QStringList clusters = parakeetGraphemes(word);
    static const QStringList closers{QStringLiteral("\""), QStringLiteral("'"), QStringLiteral(")"),
                                     QStringLiteral("]"), QStringLiteral("}")};
    while (!clusters.isEmpty() && closers.contains(clusters.last())) clusters.removeLast();
    if (clusters.isEmpty()) return false;
    const QString& mark = clusters.last();
    if (mark != QLatin1String(".") && mark != QLatin1String("!") && mark != QLatin1String("?")) return false;
    clusters.removeLast();
    if (clusters.size() <= 1) return false;
    return std::any_of(clusters.cbegin(), clusters.cend(), parakeetIsLetter);
}

}  // namespace ParakeetASR
