#include "CredentialShapes.h"

#include <QByteArray>

#include <algorithm>

namespace CredentialShapes {
namespace {

// The letters that follow each letter in at least twenty words of an
// English word list.
constexpr QStringView kFollowers[26] = {
    u"abcdefghijklmnopqrstuvwxyz", u"abdeijlmorstuy",  u"acehikloqrstuy",       u"abcdefghijlmnoprstuvwy",
    u"abcdefghijklmnopqrstuvwxyz", u"aefilorstuy",     u"aeghilmnorstuy",       u"abefilmnorstuwy",
    u"abcdefgiklmnopqrstuvxz",     u"aeiou",           u"abehilmnorsuwy",       u"abcdefghiklmnoprstuvy",
    u"abcefilmnopsuy",             u"abcdefghijklmnopqrstuvwyz", u"abcdefghiklmnopqrstuvwxyz", u"aehilmoprstuy",
    u"u",                          u"abcdefghiklmnoprstuvwy",    u"abcdefghiklmnopqrstuvwy",   u"abcefghilmnoprstuwyz",
    u"abcdefgiklmnoprstvxz",       u"aeiou",           u"abdehilnorsy",         u"acehioptu",
    u"abcdegilmnoprstuw",          u"aeiloyz"};

}  // namespace

bool hexDigit(QChar c) { return asciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int hexValue(QChar c) { return asciiDigit(c) ? c.unicode() - u'0' : (c.unicode() | 0x20) - u'a' + 10; }

bool wordLike(QStringView letters) {
    if (letters.size() <= 3) return true;
    qsizetype vowels = 0, run = 0, longest = 0, oddPairs = 0;
    char16_t previous = 0;
    for (const QChar c : letters) {
        const char16_t low = c.toLower().unicode();
        if (low < u'a' || low > u'z') return true;  // another script: not judged
        const bool vowel = low == u'a' || low == u'e' || low == u'i' || low == u'o' || low == u'u' || low == u'y';
        vowels += vowel ? 1 : 0;
        run = vowel ? 0 : run + 1;
        longest = std::max(longest, run);
        if (previous && !kFollowers[previous - u'a'].contains(QChar(low))) ++oddPairs;
        previous = low;
    }
    return longest <= 4 && oddPairs <= 1 && vowels * 5 >= letters.size();
}

bool ordinaryWord(QStringView v) {
    if (v.isEmpty() || v.size() > 30) return false;
    if (v.size() >= 3 && v.endsWith(u's') && std::all_of(v.begin(), v.end() - 1, [](QChar c) { return c.isUpper(); }))
        v.chop(1);
    bool upperAfterFirst = false, lowerAfterFirst = false;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (!v[i].isLetter()) return false;
        if (i > 0) (v[i].isUpper() ? upperAfterFirst : lowerAfterFirst) = true;
    }
    if (upperAfterFirst && lowerAfterFirst) return false;
    for (const QChar c : v)
        if (!asciiLetter(c)) return true;  // a word of another script
    return wordLike(v);
}

bool shortNumber(QStringView v) {
    qsizetype digits = 0;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (asciiDigit(v[i])) ++digits;
        else if (!((v[i] == u'.' || v[i] == u',') && i > 0 && i + 1 < v.size())) return false;
    }
    return digits > 0 && digits <= 6;
}

bool pathLike(QStringView v) {
    if (!(v.startsWith(u'/') || v.startsWith(u"~/") || v.startsWith(u"./") || v.startsWith(u"../"))) return false;
    bool word = false;
    qsizetype letters = 0;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const QChar c = i < v.size() ? v[i] : QChar(u'/');
        if (c == u'+' || c == u'=') return false;
        if (asciiLetter(c)) {
            ++letters;
            continue;
        }
        if (c == u'/' || c == u'.' || c == u'-' || c == u'_') {
            if (letters >= 3 && ordinaryWord(v.mid(i - letters, letters))) word = true;
            letters = 0;
        } else {
            letters = 0;
        }
    }
    return word;
}

bool placeholder(QStringView v) {
    static constexpr QStringView words[] = {
        literal(u"yes"),      literal(u"no"),       literal(u"true"),     literal(u"false"),   literal(u"null"),
        literal(u"none"),     literal(u"nil"),      literal(u"undefined"), literal(u"required"), literal(u"missing"),
        literal(u"invalid"),  literal(u"expired"),  literal(u"empty"),    literal(u"unset"),   literal(u"redacted"),
        literal(u"hidden"),   literal(u"masked"),   literal(u"value"),    literal(u"values"),  literal(u"val"),
        literal(u"[removed]")};
    for (const QStringView word : words)
        if (sameLetters(v, word)) return true;
    if (v.isEmpty()) return true;
    // An expression a workflow fills in: "${{ secrets.TOKEN }}".
    if (v.startsWith(u"${{") && v.endsWith(u"}}")) return true;
    // A variable: "$DB_PASSWORD", "${TOKEN}".
    QStringView name = v.startsWith(u"${") && v.endsWith(u'}') ? v.sliced(2).chopped(1) : v.startsWith(u'$') ? v.sliced(1) : QStringView();
    if (!name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'_' || asciiLetter(c) || asciiDigit(c); }))
        return true;
    for (const QChar c : v)
        if (c != u'*' && c != u'x' && c != u'X' && c != u'.') return false;
    return true;  // "****", "xxxx", "..."
}

// Words run together or between signs ("VirusTotal/Shodan/AbuseIPDB"):
// every part of three letters or more, and one a person could say.
static bool madeOfWords(QStringView v) {
    qsizetype start = 0;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const bool end = i == v.size() || !asciiLetter(v[i]);
        const bool turn = !end && i > start && v[i].isUpper() &&
                          (v[i - 1].isLower() || (i + 1 < v.size() && v[i + 1].isLower() && v[i - 1].isUpper()));
        if (!end && !turn) continue;
        if (i - start < 3 || !wordLike(v.mid(start, i - start))) return false;
        start = end ? i + 1 : i;
    }
    return true;
}

bool keyLike(QStringView v) {
    while (v.endsWith(u'=')) v.chop(1);
    if (v.size() < 6) return false;
    qsizetype letters = 0, digits = 0, rises = 0, signs = 0, run = 0;
    bool runSingleCase = true;
    bool unsayable = false;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const QChar c = i < v.size() ? v[i] : QChar(u'.');
        if (asciiLetter(c)) {
            ++letters;
            if (i > 0 && c.isUpper() && v[i - 1].isLower()) ++rises;
            if (run > 0 && c.isUpper() != v[i - 1].isUpper()) runSingleCase = false;
            ++run;
            continue;
        }
        if (run >= 12 && runSingleCase && !wordLike(v.mid(i - run, run))) unsayable = true;
        run = 0;
        runSingleCase = true;
        if (asciiDigit(c)) {
            ++digits;
        } else if (c == u'+' || c == u'/' || c == u'_' || c == u'~') {
            ++signs;
        } else if (c != u'-' && c != u'.') {
            return false;
        }
    }
    if (letters >= 2 && digits >= 2) return true;
    if (letters == 0 && digits >= 10) return true;
    if (digits == 0 && !unsayable && madeOfWords(v)) return false;
    if (rises >= 2 && v.size() >= 8) return true;
    if (signs > 0 && (digits > 0 || rises > 0) && v.size() >= 16) return true;
    return unsayable;
}

bool serviceKeyBody(QStringView body) {
    qsizetype characters = 0;
    bool random = false;
    qsizetype part = 0;
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != u'-' && body[i] != u'_' && body[i] != u'.') {
            ++characters;
            continue;
        }
        // No name has a part of 32 letters and digits.
        if ((i - part >= 8 && keyLike(body.mid(part, i - part))) || i - part >= 32) random = true;
        part = i + 1;
    }
    return characters >= 16 && random && (keyLike(body) || characters >= 32);
}

qsizetype letterDigitTurns(QStringView v) {
    qsizetype turns = 0;
    int last = 0;  // 1 letter, 2 digit
    for (const QChar c : v) {
        const int now = asciiLetter(c) ? 1 : asciiDigit(c) ? 2 : 0;
        if (now == 0) continue;
        if (last != 0 && now != last) ++turns;
        last = now;
    }
    return turns;
}

bool base64UrlKey(QStringView v) {
    return v.size() >= 16 &&
           std::all_of(v.begin(), v.end(), [](QChar c) { return asciiLetter(c) || asciiDigit(c) || c == u'-' || c == u'_'; });
}

bool spacedKeyLike(QStringView v) {
    if (!keyLike(v)) return false;
    return v.size() >= 16 || letterDigitTurns(v) >= 3;
}

bool bearerCredential(QStringView v) {
    if (v.size() < 8 || ordinaryWord(v)) return false;
    if (keyLike(v)) return true;
    qsizetype rises = 0;
    bool upper = false, lower = false;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (!asciiLetter(v[i])) return false;
        (v[i].isUpper() ? upper : lower) = true;
        if (i > 0 && v[i].isUpper() && v[i - 1].isLower()) ++rises;
    }
    return rises >= 2 || !(upper && lower);
}

bool basicCredential(QStringView v) {
    if (v.size() < 8 || v.size() > 4096 || v.size() % 4 != 0) return false;
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& decoded = result.decoded;
    if (!result || decoded.indexOf(':') < 1) return false;
    const QString text = QString::fromUtf8(decoded);
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter; });
}

bool holdsKeyPart(QStringView v) {
    // A cookie's generated part comes early: no more is read, so that the
    // names inside a long value that stayed are judged in their own time.
    if (v.size() > 256) v.truncate(256);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const bool keyCharacter = i < v.size() && (asciiLetter(v[i]) || asciiDigit(v[i]) || v[i] == u'_' || v[i] == u'-' ||
                                                   v[i] == u'+' || v[i] == u'/' || v[i] == u'=');
        if (keyCharacter) continue;
        if (i - start >= 12 && keyLike(v.mid(start, i - start))) return true;
        // "%3A" is one sign.
        start = i + 1 < v.size() && v[i] == u'%' && i + 2 < v.size() && hexDigit(v[i + 1]) && hexDigit(v[i + 2]) ? i + 3 : i + 1;
        if (start > i + 1) i += 2;
    }
    return false;
}

bool spacedPasswordLike(QStringView v) {
    // "vergessen?", "wrong!": a sentence's end is no sign of a password.
    while (!v.isEmpty() && literal(u".,!?").contains(v.back())) v.chop(1);
    if (v.size() < 6 || v.size() > 64 || ordinaryWord(v) || shortNumber(v) || pathLike(v)) return false;
    bool letter = false, digit = false, sign = false;
    for (const QChar c : v) {
        if (c.isLetter()) letter = true;
        else if (asciiDigit(c)) digit = true;
        else if (literal(u"!@#$%^&*?~+=").contains(c)) sign = true;
        else if (c != u'-' && c != u'_' && c != u'.') return false;
    }
    return letter && (digit || sign);
}

bool shortcutLike(QStringView v) {
    static constexpr QStringView modifiers[] = {
        literal(u"ctrl"), literal(u"control"), literal(u"shift"), literal(u"alt"),     literal(u"altgr"), literal(u"super"),
        literal(u"meta"), literal(u"cmd"),     literal(u"command"), literal(u"option"), literal(u"opt"),  literal(u"win"),
        literal(u"hyper"), literal(u"fn"),     literal(u"mod"),   literal(u"mod4"),    literal(u"primary")};
    static constexpr QStringView named[] = {
        literal(u"space"),  literal(u"enter"),    literal(u"return"),     literal(u"tab"),   literal(u"esc"),
        literal(u"escape"), literal(u"backspace"), literal(u"delete"),    literal(u"del"),   literal(u"insert"),
        literal(u"ins"),    literal(u"home"),     literal(u"end"),        literal(u"pageup"), literal(u"pagedown"),
        literal(u"pgup"),   literal(u"pgdn"),     literal(u"up"),         literal(u"down"),  literal(u"left"),
        literal(u"right"),  literal(u"capslock"), literal(u"scrolllock"), literal(u"pause"), literal(u"menu"),
        literal(u"print"),  literal(u"numlock"),  literal(u"plus"),       literal(u"minus")};
    auto oneOf = [](QStringView part, const auto& words) {
        return std::any_of(std::begin(words), std::end(words), [part](QStringView w) { return sameLetters(part, w); });
    };
    auto key = [&](QStringView part) {
        if (part.isEmpty()) return false;  // "Ctrl+" cut short
        if (part.size() == 1) return !part[0].isSpace();
        if (part.size() <= 3 && (part[0] == u'F' || part[0] == u'f') &&
            std::all_of(part.begin() + 1, part.end(), [](QChar c) { return asciiDigit(c); }))
            return true;
        return oneOf(part, named);
    };
    if (v.isEmpty() || v.size() > 40) return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        // "Ctrl++" ends in the key "+".
        if (i < v.size() && !(v[i] == u'+' && i > start)) continue;
        const QStringView part = v.mid(start, i - start);
        if (i == v.size()) return key(part) || (start > 0 && oneOf(part, modifiers));
        if (!oneOf(part, modifiers)) return false;
        start = i + 1;
    }
    return false;
}

}  // namespace CredentialShapes
