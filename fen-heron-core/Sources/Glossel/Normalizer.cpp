#include "Normalizer.h"

#include "DiscardedRanges.h"
#include "Hashing.h"
#include "Regex.h"
#include "TextNormalization.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace Normalizer {

namespace {

// The training pipeline's whitespace: Unicode White_Space plus the
// information separators U+001C..U+001F. Runs of it are collapsed by a plain
// loop; it is the same as replacing the matches of "[class]+".
bool isSpaceClass(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const QString& spaceClassMembers() {
    static const QString members = QString::fromUtf16(
        u"\u0009-\u000D\u001C-\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000");
    return members;
}

struct Patterns {
    Regex::Pattern url;
    Regex::Pattern email;
    Regex::Pattern mention;
    Regex::Pattern digits;
};

const Patterns& patterns() {
    static const Patterns p = [] {
        const QString nonSpace = QStringLiteral("[^") + spaceClassMembers() + QStringLiteral("]");
        return Patterns{
            Regex::rx(QStringLiteral("(?:https?://|www\\.)") + nonSpace + QStringLiteral("+"), true),
            Regex::rx(nonSpace + QStringLiteral("+@") + nonSpace + QStringLiteral("+\\.") + nonSpace + QStringLiteral("+")),
            Regex::rx(QStringLiteral("[@#][\\p{L}\\p{N}_]+")),
            Regex::rx(QStringLiteral("\\p{Nd}+")),
        };
    }();
    return p;
}

// Replaces every match, last first, by one space so earlier ranges stay valid.
QString replacingMatches(const Regex::Pattern& pattern, QString text) {
    const auto found = pattern.matches(text);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const auto r = it->range();
        text.replace(r.lower, r.upper - r.lower, QChar(u' '));
    }
    return text;
}

// Cheap tests that rule a pattern out before the engine runs.
bool mayHoldURL(const QString& t) { return t.contains(QStringLiteral("//")) || t.contains(u'.'); }
bool mayHoldAt(const QString& t) { return t.contains(u'@'); }
bool mayHoldMention(const QString& t) { return t.contains(u'@') || t.contains(u'#'); }
bool mayHoldDigit(const QString& t) {
    for (const QChar c : t)
        if (c.isSurrogate() || u_isdigit(c.unicode()))
            return true;
    return false;
}

void appendScalar(QString& out, char32_t c) {
    if (c > 0xFFFF) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(static_cast<char16_t>(c)));
    }
}

bool isCaseIgnorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); }
bool isCased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

// The Final_Sigma casing context for the capital sigma at i.
bool isFinalSigma(const std::vector<char32_t>& s, size_t i) {
    size_t back = i;
    for (;;) {
        if (back == 0)
            return false;
        --back;
        if (!isCaseIgnorable(s[back]))
            break;
    }
    if (!isCased(s[back]))
        return false;
    for (size_t fwd = i + 1; fwd < s.size(); ++fwd)
        if (!isCaseIgnorable(s[fwd]))
            return !isCased(s[fwd]);
    return true;
}

// Full lower-case mappings without language rules; ICU's root locale adds
// only the final-sigma context, which no longer applies once every capital
// sigma has been decided here.
QString lowercasedMatchingPython(const QString& text) {
    QString input = text;
    if (text.contains(QChar(0x03A3))) {
        const auto scalars = Hashing::scalars(text);
        input.clear();
        for (size_t i = 0; i < scalars.size(); ++i) {
            if (scalars[i] == 0x03A3)
                appendScalar(input, isFinalSigma(scalars, i) ? 0x03C2 : 0x03C3);
            else
                appendScalar(input, scalars[i]);
        }
    }
    icu::UnicodeString u(reinterpret_cast<const char16_t*>(input.utf16()), static_cast<int32_t>(input.size()));
    u.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QString collapsedWhitespace(const QString& text) {
    // A run of the space class becomes one U+0020 (the `whitespace` pattern).
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (isSpaceClass(c.unicode())) {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

bool mayNeedTrimming(const QString& t) {
    if (t.isEmpty())
        return false;
    if (u_hasBinaryProperty(t.front().unicode(), UCHAR_WHITE_SPACE) || u_hasBinaryProperty(t.back().unicode(), UCHAR_WHITE_SPACE))
        return true;
    // A trailing mark may belong to a character that starts with a space.
    const int gcb = u_getIntPropertyValue(t.back().unicode(), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK || t.back().isSurrogate();
}

// Drops whole characters (grapheme clusters) at both ends whose first scalar
// is White_Space; a space with combining marks after it goes as one.
QString trimmed(const QString& text) {
    if (!mayNeedTrimming(text))
        return text;
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    if (!characters)
        return text;
    const icu::UnicodeString u(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    characters->setText(u);
    int32_t begin = 0;
    while (begin < u.length() && u_hasBinaryProperty(u.char32At(begin), UCHAR_WHITE_SPACE)) {
        const int32_t next = characters->following(begin);
        if (next == icu::BreakIterator::DONE)
            break;
        begin = next;
    }
    int32_t end = u.length();
    while (end > begin) {
        const int32_t start = characters->preceding(end);
        if (start == icu::BreakIterator::DONE || start < begin)
            break;
        if (!u_hasBinaryProperty(u.char32At(start), UCHAR_WHITE_SPACE))
            break;
        end = start;
    }
    return text.mid(begin, end - begin);
}

QString cut(const QString& text) {
    if (text.size() <= maxCharacters)
        return text;
    qsizetype scalars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (scalars == maxCharacters)
            return text.left(i);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++scalars;
    }
    return text;
}

}  // namespace

namespace {

// Most dictated text is Latin script below U+0300 (or Cyrillic letters),
// perhaps with typographic punctuation. Such text is already composed, holds no combining marks and
// lower-cases one character at a time (U+0130 aside), and without "/", "@",
// "#" or "www." none of the address or mention patterns can match; a single
// pass then gives exactly what the general steps give.
// What the single pass does with each code unit below U+0300: a space (the
// space class and ASCII digits), nothing (discarded), or its lower case.
constexpr char16_t fastSpace = 0xFFFF;
constexpr char16_t fastDrop = 0xFFFE;
constexpr char16_t fastDottedI = 0xFFFD;  // U+0130: "i" + U+0307

const std::array<char16_t, 0x300>& fastTable() {
    static const std::array<char16_t, 0x300> table = [] {
        std::array<char16_t, 0x300> t{};
        for (char16_t u = 0; u < 0x300; ++u) {
            if ((u >= u'0' && u <= u'9') || isSpaceClass(u))
                t[u] = fastSpace;
            else if (DiscardedRanges::contains(u))
                t[u] = fastDrop;
            else if (u == 0x0130)
                t[u] = fastDottedI;
            else
                t[u] = static_cast<char16_t>(u_tolower(u));
        }
        return t;
    }();
    return table;
}

bool isWww(const char16_t* p, qsizetype i) {
    return i >= 3 && (p[i - 1] | 0x20) == u'w' && (p[i - 2] | 0x20) == u'w' && (p[i - 3] | 0x20) == u'w';
}

// Returns false, leaving out undefined, when the text needs the general steps.
bool normalizeFast(const QString& text, QString& out) {
    const auto& table = fastTable();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    out.resize(2 * n);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    qsizetype size = 0;
    bool inRun = true;  // also drops leading spaces
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        char16_t mapped;
        if (u < 0x300) {
            if (u == u'/' || u == u'@' || u == u'#' || (u == u'.' && isWww(p, i)))
                return false;
            mapped = table[u];
        } else if (u >= 0x2010 && u <= 0x2027) {
            mapped = u;
        } else if ((u >= 0x0400 && u <= 0x0481) || (u >= 0x048A && u <= 0x04FF)) {
            mapped = static_cast<char16_t>(u_tolower(u));  // Cyrillic letters: composed, one-to-one case
        } else {
            return false;
        }
        if (mapped == fastSpace) {
            if (!inRun)
                o[size++] = u' ';
            inRun = true;
        } else if (mapped == fastDrop) {
            continue;  // deleted without a space; a run of spaces goes on
        } else if (mapped == fastDottedI) {
            o[size++] = u'i';
            o[size++] = 0x0307;
            inRun = false;
        } else {
            o[size++] = mapped;
            inRun = false;
        }
    }
    if (size > 0 && o[size - 1] == u' ')
        --size;
    out.truncate(std::min(size, maxCharacters));
    return true;
}

}  // namespace

namespace detail {

QString normalizeGeneral(const QString& input) {
    const Patterns& p = patterns();
    QString text = TextNormalization::nfc(input);
    if (mayHoldURL(text))
        text = replacingMatches(p.url, text);
    if (mayHoldAt(text))
        text = replacingMatches(p.email, text);
    if (mayHoldMention(text))
        text = replacingMatches(p.mention, text);
    if (mayHoldDigit(text))
        text = replacingMatches(p.digits, text);

    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : Hashing::scalars(text))
        if (!DiscardedRanges::contains(c))
            appendScalar(kept, c);

    text = collapsedWhitespace(lowercasedMatchingPython(kept));
    return cut(trimmed(text));
}

}  // namespace detail

QString normalize(const QString& input) {
    QString out;
    if (normalizeFast(input, out))
        return out;
    return detail::normalizeGeneral(input);
}

QStringList tokens(const QString& text) {
    if (text.isEmpty())
        return {};
    return text.split(u' ', Qt::KeepEmptyParts);
}

}  // namespace Normalizer
