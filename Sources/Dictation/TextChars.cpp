#include "TextChars.h"

#include <QChar>
#include <algorithm>

namespace TextChars {
namespace {

char32_t codePointAt(const QString& s, qsizetype i, qsizetype* width) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

bool extendsPrevious(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF)
        || (c >= 0xE0020 && c <= 0xE007F) || c == 0x200D;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::vector<Char> split(const QString& text) {
    std::vector<Char> out;
    out.reserve(size_t(text.size()));
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype w = 0;
        const char32_t first = codePointAt(text, i, &w);
        Char ch{i, i + w, first};
        if (first == '\r' && ch.end < n && text.at(ch.end) == QLatin1Char('\n')) {
            ch.end += 1;
        } else {
            bool joined = false;  // the previous code point was a zero-width joiner
            int regional = isRegionalIndicator(first) ? 1 : 0;
            while (ch.end < n) {
                qsizetype w2 = 0;
                const char32_t next = codePointAt(text, ch.end, &w2);
                if (joined || extendsPrevious(next) || (regional == 1 && isRegionalIndicator(next))) {
                    if (regional == 1 && isRegionalIndicator(next)) regional = 2;
                    joined = next == 0x200D;
                    ch.end += w2;
                } else {
                    break;
                }
            }
        }
        out.push_back(ch);
        i = ch.end;
    }
    return out;
}

qsizetype count(const QString& text) {
    bool simple = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == QLatin1Char('\r')) {
            simple = false;
            break;
        }
    }
    return simple ? text.size() : qsizetype(split(text).size());
}

bool isLetter(char32_t c) { return QChar::isLetter(c); }
bool isNumber(char32_t c) { return QChar::isNumber(c); }
bool isSpace(char32_t c) { return QChar::isSpace(c); }
bool isUpper(char32_t c) { return QChar::isUpper(c); }

QString capitalisedFirst(const QString& text) {
    if (text.isEmpty()) return text;
    const std::vector<Char> chars = split(text.left(32));
    const Char first = chars.front();
    const QString upper = text.mid(first.start, first.end - first.start).toUpper();
    if (count(upper) != 1) return text;
    return upper + text.mid(first.end);
}

std::u32string codePoints(const QString& text) {
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        qsizetype w = 0;
        out.push_back(codePointAt(text, i, &w));
        i += w;
    }
    return out;
}

QSet<QString> wordSet(std::initializer_list<const char*> words) {
    QSet<QString> set;
    set.reserve(qsizetype(words.size()));
    for (const char* w : words) set.insert(QString::fromUtf8(w));
    return set;
}

QSet<QString> wordSetOf(const char* spaceSeparated) {
    QSet<QString> set;
    for (const QString& w : QString::fromUtf8(spaceSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts)) set.insert(w);
    return set;
}

int osaDistance(std::u32string_view s, std::u32string_view t) {
    const size_t n = s.size();
    const size_t m = t.size();
    if (n == 0) return int(m);
    if (m == 0) return int(n);
    // Three rolling rows; names are short, so they live on the stack.
    constexpr size_t kStack = 64;
    int stack[3][kStack];
    std::vector<int> heap;
    int* rows[3];
    if (m + 1 <= kStack) {
        rows[0] = stack[0];
        rows[1] = stack[1];
        rows[2] = stack[2];
    } else {
        heap.resize(3 * (m + 1));
        rows[0] = heap.data();
        rows[1] = heap.data() + (m + 1);
        rows[2] = heap.data() + 2 * (m + 1);
    }
    int* prev2 = rows[0];
    int* prev = rows[1];
    int* cur = rows[2];
    for (size_t j = 0; j <= m; ++j) prev[j] = int(j);
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = int(i);
        for (size_t j = 1; j <= m; ++j) {
            const int cost = s[i - 1] == t[j - 1] ? 0 : 1;
            int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && s[i - 1] == t[j - 2] && s[i - 2] == t[j - 1]) v = std::min(v, prev2[j - 2] + 1);
            cur[j] = v;
        }
        int* spare = prev2;
        prev2 = prev;
        prev = cur;
        cur = spare;
    }
    return prev[m];
}

}  // namespace TextChars
