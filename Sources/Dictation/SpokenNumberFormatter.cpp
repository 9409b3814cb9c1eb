#include "SpokenNumberFormatter.h"

#include "DictationPrepass.h"
#include "TextChars.h"

#include <QHash>
#include <limits>
#include <optional>
#include <vector>

namespace SpokenNumberFormatter {
namespace {

using Table = QHash<QString, qint64>;

Table makeTable(std::initializer_list<std::pair<const char*, qint64>> rows) {
    Table t;
    for (const auto& [word, value] : rows) t.insert(QString::fromLatin1(word), value);
    return t;
}

using TextChars::wordSet;

const Table& units() {
    static const Table t = makeTable({{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5},
                                      {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}});
    return t;
}
const Table& teens() {
    static const Table t = makeTable({{"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13}, {"fourteen", 14},
                                      {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
                                      {"nineteen", 19}});
    return t;
}
const Table& tens() {
    static const Table t = makeTable({{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}, {"sixty", 60},
                                      {"seventy", 70}, {"eighty", 80}, {"ninety", 90}});
    return t;
}
const Table& scales() {
    static const Table t = makeTable({{"thousand", 1000}, {"million", 1000000}, {"billion", 1000000000}});
    return t;
}
const Table& ordinalUnits() {
    static const Table t = makeTable({{"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4}, {"fifth", 5},
                                      {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9}});
    return t;
}
const Table& ordinalTeens() {
    static const Table t = makeTable({{"tenth", 10}, {"eleventh", 11}, {"twelfth", 12}, {"thirteenth", 13},
                                      {"fourteenth", 14}, {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17},
                                      {"eighteenth", 18}, {"nineteenth", 19}});
    return t;
}
const Table& ordinalTens() {
    static const Table t = makeTable({{"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50},
                                      {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}});
    return t;
}
const QSet<QString>& months() {
    static const QSet<QString> s = wordSet({"january", "february", "march", "april", "may", "june", "july", "august",
                                            "september", "october", "november", "december"});
    return s;
}

std::optional<qint64> lookup(const Table& t, const QString& w) {
    const auto it = t.constFind(w);
    if (it == t.constEnd()) return std::nullopt;
    return *it;
}

bool isNumberWord(const QString& word) {
    const QString w = word.toLower();
    return units().contains(w) || teens().contains(w) || tens().contains(w) || scales().contains(w)
        || ordinalUnits().contains(w) || ordinalTeens().contains(w) || ordinalTens().contains(w)
        || w == QLatin1String("hundred");
}

struct Item {
    QString leading;
    QString core;
    QString trailing;
    QString whitespaceAfter;
};

void split(const QString& word, const QString& whitespaceAfter, std::vector<Item>& out) {
    const std::vector<TextChars::Char> chars = TextChars::split(word);
    qsizetype first = -1;
    qsizetype last = -1;  // UTF-16 end of the last letter, number or "%"
    for (const TextChars::Char& c : chars) {
        if (first < 0 && TextChars::isLetterOrNumber(c.first)) first = c.start;
        if (TextChars::isLetterOrNumber(c.first) || c.first == '%') last = c.end;
    }
    if (first < 0) {
        out.push_back({word, QString(), QString(), whitespaceAfter});
        return;
    }
    if (last < first) last = first;
    const QString leading = word.left(first);
    const QString core = word.mid(first, last - first);
    const QString trailing = word.mid(last);
    const QStringList pieces = core.split(QLatin1Char('-'));
    bool allNumbers = pieces.size() >= 2;
    for (const QString& piece : pieces)
        if (allNumbers && !isNumberWord(piece)) allNumbers = false;
    if (!allNumbers) {
        out.push_back({leading, core, trailing, whitespaceAfter});
        return;
    }
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const bool isFirst = k == 0;
        const bool isLast = k == pieces.size() - 1;
        out.push_back({isFirst ? leading : QString(), pieces[k], isLast ? trailing : QString(),
                       isLast ? whitespaceAfter : QStringLiteral(" ")});
    }
}

std::vector<Item> tokenize(const QString& text) {
    std::vector<Item> items;
    const std::vector<TextChars::Char> chars = TextChars::split(text);
    size_t k = 0;
    while (k < chars.size()) {
        const qsizetype wordStart = chars[k].start;
        while (k < chars.size() && !TextChars::isSpace(chars[k].first)) ++k;
        const qsizetype wordEnd = k < chars.size() ? chars[k].start : text.size();
        while (k < chars.size() && TextChars::isSpace(chars[k].first)) ++k;
        const qsizetype spaceEnd = k < chars.size() ? chars[k].start : text.size();
        const QString word = text.mid(wordStart, wordEnd - wordStart);
        const QString space = text.mid(wordEnd, spaceEnd - wordEnd);
        if (word.isEmpty()) {
            items.push_back({QString(), QString(), QString(), space});  // the text opens with white space
        } else {
            split(word, space, items);
        }
    }
    return items;
}

QString grouped(qint64 value) {
    const QString digits = QString::number(value);
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype k = 0; k < n; ++k) {
        if (k > 0 && (n - k) % 3 == 0 && digits[k - 1] != QLatin1Char('-')) out += QLatin1Char(',');
        out += digits[k];
    }
    return out;
}

QString ordinalText(qint64 value) {
    const qint64 h = value % 100;
    const qint64 t = value % 10;
    const char* suffix = "th";
    if (h < 11 || h > 13) {
        if (t == 1) suffix = "st";
        else if (t == 2) suffix = "nd";
        else if (t == 3) suffix = "rd";
    }
    return grouped(value) + QLatin1String(suffix);
}

struct Span {
    int start = 0;
    int end = 0;
    QString text;
};

// One formatting run over the items: the lower-cased cores are kept beside
// them and updated as spans are replaced.
class Scanner {
public:
    explicit Scanner(std::vector<Item>& items) : m_items(items) {
        m_words.reserve(items.size());
        for (const Item& item : items) m_words.push_back(item.core.toLower());
    }

    void run() {
        int i = 0;
        while (i < count()) {
            if (!canStartNumber(word(i))) {
                ++i;
                continue;
            }
            if (const std::optional<Span> span = numberSpan(i)) {
                Item merged{m_items[size_t(span->start)].leading, span->text, m_items[size_t(span->end - 1)].trailing,
                            m_items[size_t(span->end - 1)].whitespaceAfter};
                m_items.erase(m_items.begin() + span->start, m_items.begin() + span->end);
                m_items.insert(m_items.begin() + span->start, merged);
                m_words.erase(m_words.begin() + span->start, m_words.begin() + span->end);
                m_words.insert(m_words.begin() + span->start, span->text.toLower());
                i = span->start + 1;
            } else {
                ++i;
            }
        }
    }

private:
    enum class Kind { cardinal, year, ordinal, decimal };
    struct Number {
        Kind kind = Kind::cardinal;
        qint64 value = 0;
        QString text;  // decimals only
        int end = 0;
        bool bareLargeScale = false;
    };
    struct Cardinal {
        qint64 value = 0;
        int end = 0;
        bool bareLargeScale = false;
    };

    int count() const { return int(m_items.size()); }
    // Every span starts on a unit, a teen, a tens word or an ordinal.
    static bool canStartNumber(const QString& w) {
        return units().contains(w) || teens().contains(w) || tens().contains(w) || ordinalUnits().contains(w)
            || ordinalTeens().contains(w) || ordinalTens().contains(w);
    }
    bool noTrail(int k) const { return m_items[size_t(k)].trailing.isEmpty(); }
    const QString& word(int k) const { return m_words[size_t(k)]; }
    std::optional<qint64> unit(int k) const { return k < count() ? lookup(units(), word(k)) : std::nullopt; }
    std::optional<qint64> teen(int k) const { return k < count() ? lookup(teens(), word(k)) : std::nullopt; }
    std::optional<qint64> ten(int k) const { return k < count() ? lookup(tens(), word(k)) : std::nullopt; }
    bool is(int k, const char* w) const { return k < count() && word(k) == QLatin1String(w); }
    static bool oneToNine(std::optional<qint64> u) { return u && *u >= 1 && *u <= 9; }

    std::optional<Span> numberSpan(int i) const {
        if (i >= count()) return std::nullopt;
        if (std::optional<Span> clock = clockSpan(i)) return clock;
        if (std::optional<Span> digits = digitRun(i)) return digits;

        std::optional<Number> number;
        const std::optional<Cardinal> cardinal = parseCardinal(i);
        if (!cardinal) {
            number = parseOrdinalOnly(i);
        } else {
            const int p = cardinal->end;
            number = parseDecimal(*cardinal);
            if (!number) number = parseCompoundOrdinal(*cardinal);
            if (!number) {
                // A year only where no longer cardinal covers the same words:
                // "nineteen hundred fifty" is 1,950, not "1900 50".
                const std::optional<std::pair<qint64, int>> year = parseYear(i);
                if (year && year->second >= p) number = Number{Kind::year, year->first, {}, year->second, false};
            }
            if (!number) number = Number{Kind::cardinal, cardinal->value, {}, p, cardinal->bareLargeScale};
        }
        if (!number) return std::nullopt;
        return render(i, *number);
    }

    std::optional<Span> render(int i, const Number& n) const {
        const int m = n.end;
        if (m < count() && word(m) == QLatin1String("percent") && noTrail(m - 1)) {
            switch (n.kind) {
            case Kind::ordinal: return std::nullopt;
            case Kind::cardinal: return Span{i, m + 1, groupedInContext(n.value, i) + QLatin1Char('%')};
            case Kind::year: return Span{i, m + 1, QString::number(n.value) + QLatin1Char('%')};
            case Kind::decimal: return Span{i, m + 1, n.text + QLatin1Char('%')};
            }
        }
        switch (n.kind) {
        case Kind::cardinal:
            if (n.bareLargeScale || n.value < 10) return std::nullopt;
            return Span{i, m, groupedInContext(n.value, i)};
        case Kind::year: return Span{i, m, QString::number(n.value)};
        case Kind::ordinal: return Span{i, m, ordinalText(n.value)};
        case Kind::decimal: return Span{i, m, n.text};
        }
        return std::nullopt;
    }

    QString groupedInContext(qint64 value, int start) const {
        if (start > 0 && identifierWords().contains(word(start - 1))) return QString::number(value);
        return grouped(value);
    }

    bool isClockMarker(int k) const {
        const QString& w = word(k);
        return w == QLatin1String("o'clock") || w == QLatin1String("oclock") || w == QLatin1String("pm")
            || w == QLatin1String("p.m") || w == QLatin1String("a.m") || m_items[size_t(k)].core == QLatin1String("AM");
    }

    std::optional<Span> clockSpan(int i) const {
        std::optional<qint64> hour = unit(i);
        if (!hour) hour = teen(i);
        if (!hour || *hour < 1 || *hour > 12 || !noTrail(i)) return std::nullopt;
        QString text = QString::number(*hour);
        int markerAt = i + 1;
        if (const std::optional<std::pair<qint64, int>> minutes = parseClockMinutes(i + 1)) {
            text += QLatin1Char(':') + QStringLiteral("%1").arg(minutes->first, 2, 10, QLatin1Char('0'));
            markerAt = minutes->second;
        }
        if (markerAt >= count() || !noTrail(markerAt - 1) || !isClockMarker(markerAt)) return std::nullopt;
        return Span{i, markerAt, text};
    }

    std::optional<std::pair<qint64, int>> parseClockMinutes(int k) const {
        if (k >= count()) return std::nullopt;
        if ((is(k, "zero") || is(k, "oh")) && noTrail(k) && oneToNine(unit(k + 1))) return std::pair{*unit(k + 1), k + 2};
        return teenOrTens(k);
    }

    // A teen, or a tens word with a unit of 1 to 9 after it when nothing
    // stands between them: the two-digit value and the index after it.
    std::optional<std::pair<qint64, int>> teenOrTens(int k) const {
        if (const std::optional<qint64> t = teen(k)) return std::pair{*t, k + 1};
        if (const std::optional<qint64> t = ten(k)) {
            if (noTrail(k) && oneToNine(unit(k + 1))) return std::pair{*t + *unit(k + 1), k + 2};
            return std::pair{*t, k + 1};
        }
        return std::nullopt;
    }

    std::optional<Span> digitRun(int i) const {
        if (!unit(i)) return std::nullopt;
        int k = i + 1;
        while (k < count() && noTrail(k - 1) && unit(k)) ++k;
        if (k - i < 3) return std::nullopt;
        QString digits;
        for (int j = i; j < k; ++j) digits += QString::number(*unit(j));
        return Span{i, k, digits};
    }

    std::optional<Cardinal> parseCardinal(int i) const {
        enum class State { start, afterUnit, afterTeen, afterTens, afterTensAndUnit, afterHundred, afterHundredAnd,
                           afterScale, afterScaleAnd };
        State state = State::start;
        qint64 group = 0;
        qint64 total = 0;
        qint64 lastScale = std::numeric_limits<qint64>::max();
        bool bare = false;
        int end = i;  // one past the last word taken for good
        auto takeScale = [&](qint64 s) {
            bare = s >= 1000000 && group <= 9 && total == 0;
            total += group * s;
            group = 0;
            lastScale = s;
            state = State::afterScale;
        };
        for (int k = i; k < count(); ++k) {
            if (k > i && !noTrail(k - 1)) break;
            const std::optional<qint64> u = unit(k);
            const std::optional<qint64> t = teen(k);
            const std::optional<qint64> tn = ten(k);
            const std::optional<qint64> s = lookup(scales(), word(k));
            const bool smallerScale = s && *s < lastScale;
            // A unit (any, or only 1 to 9), a teen or a tens word adds to the group.
            auto takeSmall = [&](bool zeroAllowed) {
                if (u && (zeroAllowed || *u > 0)) {
                    group += *u;
                    state = State::afterUnit;
                } else if (t) {
                    group += *t;
                    state = State::afterTeen;
                } else if (tn) {
                    group += *tn;
                    state = State::afterTens;
                } else {
                    return false;
                }
                return true;
            };
            bool stop = false;
            switch (state) {
            case State::start:
            case State::afterHundredAnd:
            case State::afterScale:
            case State::afterScaleAnd:
                if (state == State::start && u && *u == 0 && (unit(k + 1) || teen(k + 1))) return std::nullopt;
                if (takeSmall(true)) {
                } else if (state == State::afterScale && is(k, "and")) {
                    state = State::afterScaleAnd;
                    continue;  // tentative: given back unless a number word follows
                } else {
                    stop = true;
                }
                break;
            case State::afterUnit:
            case State::afterTeen:
            case State::afterTensAndUnit:
                if (is(k, "hundred")) {
                    group *= 100;
                    state = State::afterHundred;
                } else if (smallerScale) {
                    takeScale(*s);
                } else {
                    stop = true;
                }
                break;
            case State::afterTens:
                if (oneToNine(u)) {
                    group += *u;
                    state = State::afterTensAndUnit;
                } else if (smallerScale) {
                    takeScale(*s);
                } else if (is(k, "hundred")) {
                    group *= 100;
                    state = State::afterHundred;
                } else {
                    stop = true;
                }
                break;
            case State::afterHundred:
                if (is(k, "and")) {
                    if (k == count() - 1 || !noTrail(k)) {
                        stop = true;
                    } else {
                        state = State::afterHundredAnd;
                        continue;
                    }
                } else if (takeSmall(false)) {
                } else if (smallerScale) {
                    takeScale(*s);
                } else {
                    stop = true;
                }
                break;
            }
            if (stop) break;
            end = k + 1;
        }
        if (end == i) return std::nullopt;
        return Cardinal{total + group, end, bare};
    }

    std::optional<std::pair<QString, int>> parseFractionDigits(int k) const {
        if (k >= count()) return std::nullopt;
        if (unit(k)) {
            QString digits = QString::number(*unit(k));
            int j = k + 1;
            while (j < count() && noTrail(j - 1) && unit(j)) digits += QString::number(*unit(j++));
            return std::pair{digits, j};
        }
        if (const std::optional<std::pair<qint64, int>> two = teenOrTens(k)) return std::pair{QString::number(two->first), two->second};
        return std::nullopt;
    }

    std::optional<Number> parseDecimal(const Cardinal& c) const {
        int p = c.end;
        auto pointAt = [&](int q) { return q < count() && is(q, "point") && noTrail(q - 1) && noTrail(q); };
        if (!pointAt(p)) return std::nullopt;
        std::optional<std::pair<QString, int>> fraction = parseFractionDigits(p + 1);
        if (!fraction) return std::nullopt;
        QString text = QString::number(c.value) + QLatin1Char('.') + fraction->first;
        p = fraction->second;
        while (pointAt(p)) {
            fraction = parseFractionDigits(p + 1);
            if (!fraction) break;
            text += QLatin1Char('.') + fraction->first;
            p = fraction->second;
        }
        return Number{Kind::decimal, 0, text, p, false};
    }

    std::optional<Number> parseCompoundOrdinal(const Cardinal& c) const {
        const int p = c.end;
        if (p >= count() || !noTrail(p - 1)) return std::nullopt;
        const std::optional<qint64> ou = lookup(ordinalUnits(), word(p));
        std::optional<qint64> ord = ou;
        if (!ord) ord = lookup(ordinalTeens(), word(p));
        if (!ord) ord = lookup(ordinalTens(), word(p));
        if (!ord) return std::nullopt;
        const bool afterHundred = is(p - 1, "hundred");
        const bool afterTens = ten(p - 1).has_value() && ou.has_value();
        if (!afterHundred && !afterTens) return std::nullopt;
        return Number{Kind::ordinal, c.value + *ord, {}, p + 1, false};
    }

    std::optional<std::pair<qint64, int>> parseYear(int i) const {
        if (i + 1 >= count() || !noTrail(i)) return std::nullopt;
        qint64 century = 0;
        if (const std::optional<qint64> t = teen(i); t && *t >= 11) century = *t;
        else if (is(i, "twenty")) century = 20;
        else return std::nullopt;
        qint64 rest = 0;
        int end = i + 2;
        if (const std::optional<qint64> t = ten(i + 1)) {
            rest = *t;
            if (noTrail(i + 1) && oneToNine(unit(i + 2))) {
                rest += *unit(i + 2);
                end = i + 3;
            }
        } else if (const std::optional<qint64> t = teen(i + 1)) {
            rest = *t;
        } else if (!is(i + 1, "hundred")) {
            return std::nullopt;
        }
        const qint64 year = century * 100 + rest;
        if (year < 1100 || year > 2099) return std::nullopt;
        return std::pair{year, end};
    }

    std::optional<Number> parseOrdinalOnly(int i) const {
        if (std::optional<qint64> v = lookup(ordinalTeens(), word(i))) return Number{Kind::ordinal, *v, {}, i + 1, false};
        if (std::optional<qint64> v = lookup(ordinalTens(), word(i))) return Number{Kind::ordinal, *v, {}, i + 1, false};
        const std::optional<qint64> v = lookup(ordinalUnits(), word(i));
        if (!v) return std::nullopt;
        const bool monthBefore = i > 0 && months().contains(word(i - 1));
        const bool ofMonthAfter = is(i + 1, "of") && i + 2 < count() && months().contains(word(i + 2));
        if (!monthBefore && !ofMonthAfter) return std::nullopt;
        return Number{Kind::ordinal, *v, {}, i + 1, false};
    }

    std::vector<Item>& m_items;
    std::vector<QString> m_words;
};

}  // namespace

const QSet<QString>& identifierWords() {
    static const QSet<QString> s = wordSet({"port", "room", "extension", "ext", "code", "pin", "zip", "id", "number",
                                            "no", "hash", "version", "build", "ticket", "order", "flight", "gate",
                                            "line"});
    return s;
}

const QSet<QString>& polishNumberWords() {
    static const QSet<QString> s = wordSet({"jeden", "jedna", "jedno", "dwa", "dwie", "trzy", "cztery", "siedem",
                                            "osiem", "sto", "stu", "raz", "dwoje", "troje", "kilka", "kilkanascie"});
    return s;
}

QString format(const QString& text) {
    if (text.isEmpty()) return text;
    std::vector<Item> items = tokenize(text);
    Scanner(items).run();
    QString out;
    out.reserve(text.size());
    for (const Item& item : items) {
        out += item.leading;
        out += item.core;
        out += item.trailing;
        out += item.whitespaceAfter;
    }
    return out;
}

QString formatEnglishOnly(const QString& text) {
    if (text.isEmpty()) return text;
    if (DictationPrepass::looksPolish(DictationPrepass::Document(text))) return text;
    const QString lower = text.toLower();
    const std::vector<TextChars::Char> chars = TextChars::split(lower);
    qsizetype wordStart = -1;
    for (size_t k = 0; k <= chars.size(); ++k) {
        const bool wordChar = k < chars.size() && TextChars::isLetterOrNumber(chars[k].first);
        if (wordChar && wordStart < 0) wordStart = chars[k].start;
        if (!wordChar && wordStart >= 0) {
            const qsizetype end = k < chars.size() ? chars[k].start : lower.size();
            if (polishNumberWords().contains(lower.mid(wordStart, end - wordStart))) return text;
            wordStart = -1;
        }
    }
    return format(text);
}

}  // namespace SpokenNumberFormatter
