#include "CallPipeline.h"

#include "Regex.h"
#include "TextChars.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

QSet<QString> captionSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

// Every match of `pattern` replaced by one space.
QString captionReplaced(const QString& text, const Regex::Pattern& pattern) {
    const std::vector<Regex::Match> found = pattern.matches(text);
    if (found.empty()) return text;
    QString out;
    qsizetype at = 0;
    for (const Regex::Match& m : found) {
        out += QStringView(text).mid(at, m.range().lower - at);
        out += QLatin1Char(' ');
        at = m.range().upper;
    }
    out += QStringView(text).mid(at);
    return out;
}

struct CaptionSentence {
    CallPipeline::Turn turn;
    QStringList tokens;
};

std::vector<CaptionSentence> captionRemoteSentences(const std::vector<CallPipeline::Turn>& turns) {
    std::vector<CaptionSentence> out;
    for (const CallPipeline::Turn& turn : turns) {
        if (turn.speaker == QStringLiteral("Mic")) continue;
        for (CallPipeline::Turn& s : CallPipeline::sentences(turn)) {
            QStringList tokens = CallPipeline::echoTokens(s.text);
            out.push_back({std::move(s), std::move(tokens)});
        }
    }
    return out;
}

// Remote turns pass unchanged; each owner turn becomes what `rework` makes
// of it, or goes when that is nothing.
template <class Rework>
std::vector<CallPipeline::Turn> captionReworkOwnerTurns(const std::vector<CallPipeline::Turn>& turns, Rework rework) {
    std::vector<CallPipeline::Turn> out;
    for (const CallPipeline::Turn& turn : turns) {
        if (turn.speaker != QStringLiteral("Mic")) {
            out.push_back(turn);
        } else if (std::optional<CallPipeline::Turn> reworked = rework(turn)) {
            out.push_back(std::move(*reworked));
        }
    }
    return out;
}

}  // namespace

QString CallPipeline::cleanCaptions(const QString& text) {
    static const Regex::Pattern steps[] = {
        Regex::rx(QStringLiteral("\\*[^*]{0,60}\\*")),
        Regex::rx(QStringLiteral("\\S+\\s*\\*")),
        Regex::rx(QStringLiteral("\\*")),
        Regex::rx(QStringLiteral("\\[[^\\]]*\\]")),
        Regex::rx(QStringLiteral("\\s{2,}")),
    };
    QString out = text;
    for (const Regex::Pattern& step : steps) out = captionReplaced(out, step);
    return trimmedSpaces(out);
}

QStringList CallPipeline::sentencePieces(const QString& text) {
    QStringList pieces;
    QString current;
    for (const TextChars::Char& c : TextChars::split(text)) {
        current += QStringView(text).mid(c.start, c.end - c.start);
        if (c.first == U'.' || c.first == U'!' || c.first == U'?') {
            const QString piece = current.trimmed();
            if (!piece.isEmpty()) pieces << piece;
            current.clear();
        }
    }
    const QString rest = current.trimmed();
    if (!rest.isEmpty()) pieces << rest;
    return pieces;
}

std::vector<CallPipeline::Turn> CallPipeline::sentences(const Turn& turn) {
    const QStringList pieces = sentencePieces(turn.text);
    if (pieces.size() < 2) return {turn};
    std::vector<qsizetype> lengths;
    qsizetype total = 0;
    for (const QString& piece : pieces) {
        lengths.push_back(TextChars::count(piece));
        total += lengths.back();
    }
    const float span = std::max(turn.end - turn.start, 0.0f);
    std::vector<Turn> out;
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const float start = turn.start + float(cursor) * span / float(total);
        cursor += lengths[size_t(i)];
        out.push_back({start, turn.start + float(cursor) * span / float(total), pieces[i], turn.speaker});
    }
    return out;
}

double CallPipeline::textSimilarity(const QStringList& a, const QStringList& b) {
    const QSet<QString> setA = captionSet(a);
    const QSet<QString> setB = captionSet(b);
    if (setA.isEmpty() || setB.isEmpty()) return 0;
    const qsizetype common = QSet<QString>(setA).intersect(setB).size();
    return double(common) / double(setA.size() + setB.size() - common);
}

double CallPipeline::textContainment(const QStringList& a, const QStringList& b) {
    const QSet<QString> setA = captionSet(a);
    if (setA.isEmpty()) return 0;
    return double(QSet<QString>(setA).intersect(captionSet(b)).size()) / double(setA.size());
}

bool CallPipeline::spansOverlap(const Turn& a, const Turn& b, float slack) {
    return a.start - slack < b.end && a.end > b.start - slack;
}

CallPipeline::EchoDedup CallPipeline::dropEchoedSentences(const std::vector<Turn>& turns, bool hasReference) {
    EchoDedup result;
    for (const Turn& turn : turns) {
        if (turn.speaker == QStringLiteral("Mic")) result.ownSentences += int(sentences(turn).size());
    }
    const std::vector<CaptionSentence> remote = hasReference ? captionRemoteSentences(turns) : std::vector<CaptionSentence>{};
    if (remote.empty()) {
        result.turns = turns;
        return result;
    }
    result.turns = captionReworkOwnerTurns(turns, [&](const Turn& turn) -> std::optional<Turn> {
        QStringList surviving;
        for (const Turn& sentence : sentences(turn)) {
            const QStringList tokens = echoTokens(sentence.text);
            bool echo = false;
            if (tokens.size() >= 4) {
                const qsizetype distinct = captionSet(tokens).size();
                for (const CaptionSentence& r : remote) {
                    if (!spansOverlap(sentence, r.turn, 3.0f)) continue;
                    if (textSimilarity(tokens, r.tokens) >= 0.6 ||
                        (distinct >= 5 && r.tokens.size() >= 2 * tokens.size() &&
                         textContainment(tokens, r.tokens) >= 0.9)) {
                        echo = true;
                        break;
                    }
                }
            }
            if (echo) {
                ++result.dropped;
            } else {
                surviving << sentence.text;
            }
        }
        if (surviving.isEmpty()) return std::nullopt;
        return Turn{turn.start, turn.end, surviving.join(QLatin1Char(' ')), turn.speaker};
    });
    return result;
}

QStringList CallPipeline::comparableWords(const QString& text) {
    QStringList out;
    for (const QString& word : whiteSpaceWords(text)) out << echoTokens(word).join(QString());
    return out;
}

std::optional<CallPipeline::WordRange> CallPipeline::locateReference(const QStringList& mic,
                                                                     const QStringList& reference) {
    QSet<QString> wanted = captionSet(reference);
    wanted.remove(QString());
    if (wanted.size() <= 6 || mic.size() <= 2) return std::nullopt;
    double bestScore = 0;
    std::optional<WordRange> best;
    for (const double scale : referenceWindowScales) {
        const qsizetype n = std::max<qsizetype>(qsizetype(std::round(scale * double(reference.size()))), 3);
        if (n > mic.size()) continue;
        QHash<QString, int> inWindow;
        qsizetype present = 0;
        const auto enter = [&](const QString& w) {
            if (wanted.contains(w) && inWindow[w]++ == 0) ++present;
        };
        const auto leave = [&](const QString& w) {
            if (wanted.contains(w) && --inWindow[w] == 0) --present;
        };
        for (qsizetype i = 0; i < n; ++i) enter(mic[i]);
        for (qsizetype k = 0; k + n <= mic.size(); ++k) {
            if (k > 0) {
                leave(mic[k - 1]);
                enter(mic[k + n - 1]);
            }
            const double score = double(present) / double(wanted.size());
            if (score > bestScore) {
                bestScore = score;
                best = WordRange{k, k + n};
            }
        }
    }
    if (best && bestScore >= 0.65) return best;
    return std::nullopt;
}

CallPipeline::ReferenceDedup CallPipeline::dropReferencedSpans(const std::vector<Turn>& turns) {
    ReferenceDedup result;
    for (const Turn& turn : turns) {
        if (turn.speaker == QStringLiteral("Mic")) result.ownWords += int(whiteSpaceWords(turn.text).size());
    }
    const std::vector<CaptionSentence> remote = captionRemoteSentences(turns);
    if (remote.empty()) {
        result.turns = turns;
        return result;
    }
    result.turns = captionReworkOwnerTurns(turns, [&](const Turn& turn) -> std::optional<Turn> {
        const QStringList words = whiteSpaceWords(turn.text);
        const QStringList comparable = comparableWords(turn.text);
        std::vector<bool> kept(size_t(words.size()), true);
        int removed = 0;
        for (const CaptionSentence& r : remote) {
            if (!spansOverlap(turn, r.turn, 3.0f)) continue;
            std::vector<qsizetype> positions;
            QStringList keptComparable;
            for (qsizetype i = 0; i < words.size(); ++i) {
                if (!kept[size_t(i)]) continue;
                positions.push_back(i);
                keptComparable << comparable[i];
            }
            if (positions.empty()) break;
            const std::optional<WordRange> range = locateReference(keptComparable, comparableWords(r.turn.text));
            if (!range) continue;
            for (qsizetype p = range->lower; p < range->upper; ++p) {
                kept[size_t(positions[size_t(p)])] = false;
                ++removed;
            }
        }
        if (removed == 0) return turn;
        QStringList left;
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (kept[size_t(i)]) left << words[i];
        }
        if (left.isEmpty() || (left.size() <= 3 && left.size() < removed)) {
            result.excisedWords += int(words.size());
            return std::nullopt;
        }
        result.excisedWords += removed;
        return Turn{turn.start, turn.end, left.join(QLatin1Char(' ')), turn.speaker};
    });
    return result;
}

bool CallPipeline::isDegenerateRun(const QString& piece) {
    const QStringList tokens = echoTokens(piece);
    return tokens.size() >= 12 && double(captionSet(tokens).size()) < 0.4 * double(tokens.size());
}

bool CallPipeline::isDegenerateSegment(const QString& text) {
    const QStringList pieces = sentencePieces(text);
    if (pieces.isEmpty()) return false;
    if (std::any_of(pieces.begin(), pieces.end(), [](const QString& p) { return isDegenerateRun(p); })) return true;
    if (pieces.size() < 4) return false;
    QSet<QString> distinct;
    for (const QString& piece : pieces) distinct.insert(echoTokens(piece).join(QLatin1Char(' ')));
    return double(pieces.size()) / 3.0 >= double(distinct.size());
}

const QSet<QString>& CallPipeline::fillerArtifacts() {
    static const QSet<QString> phrases{
        QStringLiteral("you"),          QStringLiteral("so"),           QStringLiteral("thank you"),
        QStringLiteral("thanks for watching"), QStringLiteral("we ll see you"), QStringLiteral("bye"),
        QStringLiteral("bye bye"),      QStringLiteral("the end"),
        // the volunteer subtitlers' credit line recognisers invent over silence
        QStringLiteral("subtitles by the amara org community"),
    };
    return phrases;
}

const QSet<QString>& CallPipeline::fillerWords() {
    static const QSet<QString> words{QStringLiteral("you"), QStringLiteral("so"), QStringLiteral("bye")};
    return words;
}

bool CallPipeline::isFillerArtifact(const QString& text) {
    const QStringList tokens = echoTokens(text);
    if (tokens.isEmpty()) return true;
    if (fillerArtifacts().contains(tokens.join(QLatin1Char(' ')))) return true;
    return std::all_of(tokens.begin(), tokens.end(), [&](const QString& t) { return t == tokens.front(); }) &&
           fillerWords().contains(tokens.front());
}
