#include "PrepassDocument.h"

#include "TextChars.h"

namespace DictationPrepass {
namespace {

bool isWhitespaceOnly(const QString& s) {
    for (QChar c : s)
        if (!c.isSpace()) return false;
    return true;
}

bool isConnector(char32_t c) { return c == '\'' || c == 0x2019 || c == '-' || c == '_'; }

bool hasSentenceEnd(const QString& gap) {
    for (QChar c : gap) {
        const char16_t u = c.unicode();
        if (u == '.' || u == '!' || u == '?' || u == 0x2026 || u == '\n') return true;
    }
    return false;
}

bool isLeadingJunk(QChar c) {
    const char16_t u = c.unicode();
    return c.isSpace() || u == ',' || u == ';' || u == ':' || u == '.' || u == '!' || u == '?' || u == 0x2026;
}

}  // namespace

bool isQuoteCharacter(QChar c) {
    switch (c.unicode()) {
    case 0x0022: case 0x0027: case 0x201C: case 0x201D: case 0x2018:
    case 0x2019: case 0x00AB: case 0x00BB: case 0x201E: case 0x201A:
        return true;
    default:
        return false;
    }
}

Document::Document(const QString& text) {
    const std::vector<TextChars::Char> chars = TextChars::split(text);
    const size_t n = chars.size();
    auto wordChar = [&](size_t k) { return k < n && TextChars::isLetterOrNumber(chars[k].first); };
    size_t k = 0;
    qsizetype gapStart = 0;
    while (true) {
        while (k < n && !wordChar(k)) ++k;
        if (k >= n) {
            gaps.push_back(text.mid(gapStart));
            break;
        }
        const qsizetype wordStart = chars[k].start;
        while (k < n) {
            if (wordChar(k)) {
                ++k;
            } else if (isConnector(chars[k].first) && chars[k].end - chars[k].start == 1 && wordChar(k + 1)) {
                k += 2;
            } else {
                break;
            }
        }
        const qsizetype wordEnd = k < n ? chars[k].start : text.size();
        gaps.push_back(text.mid(gapStart, wordStart - gapStart));
        words.push_back(text.mid(wordStart, wordEnd - wordStart));
        gapStart = wordEnd;
    }
    lower.reserve(words.size());
    for (const QString& w : words) lower.append(w.toLower());
    deleted.assign(words.size(), false);
    replacement.assign(words.size(), std::nullopt);
    openedSentence.assign(words.size(), false);
    if (n > 0) {
        hadLeadingSpace = TextChars::isSpace(chars.front().first);
        hadTrailingSpace = TextChars::isSpace(chars.back().first);
        for (const TextChars::Char& c : chars) {
            if (TextChars::isSpace(c.first)) continue;
            openedOnWord = TextChars::isLetterOrNumber(c.first);
            break;
        }
    }
}

std::optional<QString> Document::live(int i) const {
    if (i < 0 || i >= count() || deleted[size_t(i)]) return std::nullopt;
    if (replacement[size_t(i)]) return *replacement[size_t(i)];
    return words[i];
}

std::optional<int> Document::prevLive(int i) const {
    for (int j = i - 1; j >= 0; --j)
        if (!deleted[size_t(j)]) return j;
    return std::nullopt;
}

std::optional<int> Document::nextLive(int i) const {
    for (int j = i + 1; j < count(); ++j)
        if (!deleted[size_t(j)]) return j;
    return std::nullopt;
}

bool Document::joinedByWhitespace(int i) const { return isWhitespaceOnly(gaps[i]); }

bool Document::adjacentToNext(int i) const { return isWhitespaceOnly(effectiveGapAfter(i)); }

QString Document::effectiveGapBefore(int i) const {
    QString gap = gaps[i];
    for (int j = i - 1; j >= 0 && deleted[size_t(j)]; --j) gap = mergeGaps(gaps[j], gap);
    return gap;
}

QString Document::effectiveGapAfter(int i) const {
    QString gap = gaps[i + 1];
    for (int j = i + 1; j < count() && deleted[size_t(j)]; ++j) gap = mergeGaps(gap, gaps[j + 1]);
    return gap;
}

bool Document::isSentenceOpener(int i) const {
    if (!prevLive(i)) return true;
    return hasSentenceEnd(effectiveGapBefore(i));
}

void Document::remove(int i) {
    openedSentence[size_t(i)] = isSentenceOpener(i);
    deleted[size_t(i)] = true;
}

int Document::punctRank(const QString& gap) {
    int rank = 0;
    for (QChar c : gap) {
        const char16_t u = c.unicode();
        int r = 0;
        if (isQuoteCharacter(c)) r = 5;
        else if (u == '.' || u == '!' || u == '?' || u == 0x2026) r = 4;
        else if (u == ';' || u == ':') r = 3;
        else if (u == ',') r = 2;
        else if (!c.isSpace()) r = 1;
        rank = std::max(rank, r);
    }
    return rank;
}

QString Document::mergeGaps(const QString& earlier, const QString& later) {
    if (earlier.isEmpty()) return later;
    if (later.isEmpty()) return earlier;
    const int a = punctRank(earlier);
    const int b = punctRank(later);
    if (a == 0 && b == 0) {
        if (earlier.contains(QLatin1Char('\n'))) return earlier;
        if (later.contains(QLatin1Char('\n'))) return later;
        return earlier;
    }
    return b > a ? later : earlier;
}

bool Document::endsWithPunctuation(const QString& text) {
    const std::vector<TextChars::Char> chars = TextChars::split(text);
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        if (TextChars::isSpace(it->first)) continue;
        return !TextChars::isLetterOrNumber(it->first);
    }
    return false;
}

QString Document::render() const {
    if (words.isEmpty()) return gaps.front();
    QString out;
    QString pending = gaps.front();
    bool capitaliseNext = false;
    bool anyLive = false;
    for (int i = 0; i < count(); ++i) {
        if (deleted[size_t(i)]) {
            QString after = gaps[i + 1];
            if (!endsWithPunctuation(pending)) after.remove(QLatin1Char(','));
            pending = mergeGaps(pending, after);
            if (openedSentence[size_t(i)]) capitaliseNext = true;
            continue;
        }
        anyLive = true;
        QString text = replacement[size_t(i)] ? *replacement[size_t(i)] : words[i];
        if (capitaliseNext && !text.isEmpty()) {
            text = TextChars::capitalisedFirst(text);
            capitaliseNext = false;
        }
        out += pending;
        out += text;
        pending = gaps[i + 1];
    }
    if (!anyLive) return QString();
    out += pending;

    qsizetype from = 0;
    if (openedOnWord) {
        while (from < out.size() && isLeadingJunk(out.at(from))) ++from;
    } else if (!hadLeadingSpace) {
        while (from < out.size() && out.at(from).isSpace()) ++from;
    }
    qsizetype to = out.size();
    if (!hadTrailingSpace)
        while (to > from && out.at(to - 1).isSpace()) --to;
    return out.mid(from, to - from);
}

}  // namespace DictationPrepass
