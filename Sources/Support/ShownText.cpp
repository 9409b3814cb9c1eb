#include "ShownText.h"

#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace ShownText {
namespace {

const QString kRemoved = QStringLiteral("[removed]");

// ---- Shapes of values --------------------------------------------------

bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool hexDigit(QChar c) { return asciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int hexValue(QChar c) { return asciiDigit(c) ? c.unicode() - u'0' : (c.unicode() | 0x20) - u'a' + 10; }

// The letters that follow each letter in at least twenty words of an
// English word list.
constexpr const char16_t* kFollowers[26] = {
    u"abcdefghijklmnopqrstuvwxyz", u"abdeijlmorstuy",  u"acehikloqrstuy",       u"abcdefghijlmnoprstuvwy",
    u"abcdefghijklmnopqrstuvwxyz", u"aefilorstuy",     u"aeghilmnorstuy",       u"abefilmnorstuwy",
    u"abcdefgiklmnopqrstuvxz",     u"aeiou",           u"abehilmnorsuwy",       u"abcdefghiklmnoprstuvy",
    u"abcefilmnopsuy",             u"abcdefghijklmnopqrstuvwyz", u"abcdefghiklmnopqrstuvwxyz", u"aehilmoprstuy",
    u"u",                          u"abcdefghiklmnoprstuvwy",    u"abcdefghiklmnopqrstuvwy",   u"abcefghilmnoprstuwyz",
    u"abcdefgiklmnoprstvxz",       u"aeiou",           u"abdehilnorsy",         u"acehioptu",
    u"abcdegilmnoprstuw",          u"aeiloyz"};

// A run of letters a person could say: its letter pairs are those of
// words (one odd pair allowed), with vowels among them and no longer run
// of consonants than words have. Of random small letters, about one in
// forty passes; of a dictionary's words, all but about one in three hundred.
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
        if (previous && !QStringView(kFollowers[previous - u'a']).contains(QChar(low))) ++oddPairs;
        previous = low;
    }
    return longest <= 4 && oddPairs <= 1 && vowels * 5 >= letters.size();
}

// A word as prose has it: letters in one case, or a capital first, or
// capitals and a plural "s" ("APIs").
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

// A count, a size or a port: "512", "4096", "1.5".
bool shortNumber(QStringView v) {
    qsizetype digits = 0;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (asciiDigit(v[i])) ++digits;
        else if (!((v[i] == u'.' || v[i] == u',') && i > 0 && i + 1 < v.size())) return false;
    }
    return digits > 0 && digits <= 6;
}

// A folder or file a variable names ("PWD=/home/ann/src"): words between slashes.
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

// Words that say there is no value, or one already hidden.
bool placeholder(QStringView v) {
    static const char16_t* const words[] = {u"yes",     u"no",      u"true",    u"false",   u"null",  u"none",
                                            u"nil",     u"undefined", u"required", u"missing", u"invalid", u"expired",
                                            u"empty",   u"unset",   u"redacted", u"hidden",  u"masked", u"value",
                                            u"values",  u"val",     u"[removed]"};
    for (const char16_t* word : words)
        if (v.compare(QStringView(word), Qt::CaseInsensitive) == 0) return true;
    if (v.isEmpty()) return true;
    for (const QChar c : v)
        if (c != u'*' && c != u'x' && c != u'X' && c != u'.') return false;
    return true;  // "****", "xxxx", "..."
}

// Words run together or between signs ("VirusTotal/Shodan/AbuseIPDB"):
// every part of three letters or more, and one a person could say.
bool madeOfWords(QStringView v) {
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

// What a generated key looks like: the characters keys are written in,
// and letters mixed with digits, with case changes or with the signs of an
// encoding, or a long run of letters no one could say.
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

// The rest of a service's key ("sk-", "hf_"): long, in a key's characters
// and shape, with a part no one would name a thing ("sk-learn-pipeline" and
// "hf-1-movies-191007bj" are packages).
bool serviceKeyBody(QStringView body) {
    qsizetype characters = 0;
    bool random = false;
    qsizetype part = 0;
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != u'-' && body[i] != u'_' && body[i] != u'.') {
            ++characters;
            continue;
        }
        if (i - part >= 8 && keyLike(body.mid(part, i - part))) random = true;
        part = i + 1;
    }
    return characters >= 16 && random && keyLike(body);
}

// A key with nothing but blanks before it ("x-api-key Zq7xK2pL9w", "api
// key ..."), where prose also stands: letters and digits mixed all along,
// or long ("OAuth 2.0/OIDC" is a version and a name).
bool spacedKeyLike(QStringView v) {
    if (!keyLike(v)) return false;
    if (v.size() >= 16) return true;
    qsizetype changes = 0;
    int last = 0;  // 1 letter, 2 digit
    for (const QChar c : v) {
        const int now = asciiLetter(c) ? 1 : asciiDigit(c) ? 2 : 0;
        if (now == 0) continue;
        if (last != 0 && now != last) ++changes;
        last = now;
    }
    return changes >= 3;
}

// After "Bearer": a token of eight or more with a key's shape, or letters
// that are no word ("AbCdEfGhIjKl", not "OpenStack").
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

// After "Basic": base64 of a user, a ":" and a password, whatever its
// letters ("dXNlcjpwYXNz"), not a word or a name ("basic launchctl").
bool basicCredential(QStringView v) {
    if (v.size() < 8 || v.size() > 4096 || v.size() % 4 != 0) return false;
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& decoded = result.decoded;
    if (!result || decoded.indexOf(':') < 1) return false;
    const QString text = QString::fromUtf8(decoded);
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter; });
}

// ---- Names that say credential -------------------------------------------

// What a name's last part says its value is. A secret is chosen by a person
// (any word will do); a key, token or signature is generated; a session may
// be named in words; a header's value is the credential to its end.
enum class Kind { None, Secret, Key, Session, Header };

bool oneOf(QStringView part, std::initializer_list<const char16_t*> words) {
    for (const char16_t* word : words)
        if (part.compare(QStringView(word), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool endsWithOneOf(QStringView part, std::initializer_list<const char16_t*> words) {
    for (const char16_t* word : words)
        if (part.endsWith(QStringView(word), Qt::CaseInsensitive)) return true;
    return false;
}

// Where the part ending at `end` starts: after a "-", "_" or ".", or where
// the case turns ("accessToken", "APIKey").
qsizetype partStart(QStringView name, qsizetype end) {
    for (qsizetype i = end; i > 0; --i) {
        const QChar c = name[i - 1];
        if (c == u'-' || c == u'_' || c == u'.') return i;
        if (c.isUpper() && i >= 2 && name[i - 2].isLower()) return i - 1;
        if (c.isUpper() && i < end && name[i].isLower() && i >= 2 && name[i - 2].isUpper()) return i - 1;
    }
    return 0;
}

Kind kindOf(QStringView name) {
    const qsizetype lastStart = partStart(name, name.size());
    const QStringView last = name.mid(lastStart);
    if (last.size() > 24) return Kind::None;
    qsizetype before = lastStart;
    if (before > 0 && (name[before - 1] == u'-' || name[before - 1] == u'_' || name[before - 1] == u'.')) --before;
    const QStringView previous = name.mid(partStart(name, before), before - partStart(name, before));
    if (oneOf(name, {u"authorization", u"proxy-authorization", u"cookie", u"set-cookie"})) return Kind::Header;
    if (oneOf(last, {u"password", u"passwd", u"passphrase", u"pass", u"pwd", u"secret", u"credential", u"credentials"}))
        return Kind::Secret;
    if (oneOf(last, {u"key", u"apikey", u"token", u"auth", u"authorization", u"cookie", u"signature", u"sig",
                     u"sessionid", u"sessid"}))
        return Kind::Key;
    if (oneOf(last, {u"id"}) && oneOf(previous, {u"session", u"sess"})) return Kind::Key;
    if (oneOf(last, {u"session"})) return Kind::Session;
    // Words run together: "clientsecret", "accesstoken", "JSESSIONID", "privatekey".
    if (endsWithOneOf(last, {u"password", u"passwd", u"passphrase", u"secret"})) return Kind::Secret;
    if (endsWithOneOf(last, {u"token", u"apikey", u"sessionid", u"sessid"})) return Kind::Key;
    if (last.size() > 3 && last.endsWith(u"key", Qt::CaseInsensitive) &&
        oneOf(last.chopped(3), {u"api", u"access", u"secret", u"private", u"client", u"auth", u"master", u"signing",
                                u"encryption", u"subscription", u"app", u"pass", u"x"}))
        return Kind::Key;
    return Kind::None;
}

// ---- The text around a value --------------------------------------------

// A character written as %HH, or -1.
int encodedAt(QStringView t, qsizetype i) {
    if (i + 2 >= t.size() || t[i] != u'%' || !hexDigit(t[i + 1]) || !hexDigit(t[i + 2])) return -1;
    return hexValue(t[i + 1]) * 16 + hexValue(t[i + 2]);
}

// The length of an HTML entity at i ("&quot;", "&#39;"), or 0; `mark` gets
// the quote it stands for, if it is one.
qsizetype entityAt(QStringView t, qsizetype i, char16_t* mark = nullptr) {
    static const std::pair<const char16_t*, char16_t> entities[] = {
        {u"&quot;", u'"'}, {u"&#34;", u'"'}, {u"&#x22;", u'"'}, {u"&apos;", u'\''}, {u"&#39;", u'\''},
        {u"&#x27;", u'\''}, {u"&lt;", 0}, {u"&gt;", 0}, {u"&amp;", 0}};
    if (t[i] != u'&') return 0;
    for (const auto& [entity, quote] : entities) {
        const QStringView e(entity);
        if (t.mid(i, e.size()).compare(e, Qt::CaseInsensitive) == 0) {
            if (mark) *mark = quote;
            return e.size();
        }
    }
    return 0;
}

// A quote as the text writes it: plain, after backslashes (escaped JSON,
// once or twice), URL-encoded or as an entity.
struct Quote {
    enum Writing { Plain, Encoded, Entity };
    qsizetype length = 0;
    char16_t mark = 0;
    int backslashes = 0;
    Writing writing = Plain;
};

std::optional<Quote> quoteAt(QStringView t, qsizetype p) {
    Quote q;
    qsizetype i = p;
    for (;;) {
        if (i < t.size() && t[i] == u'\\') {
            ++i;
        } else if (encodedAt(t, i) == '\\') {
            i += 3;
        } else {
            break;
        }
        ++q.backslashes;
    }
    if (i < t.size() && (t[i] == u'"' || t[i] == u'\'')) {
        q.mark = t[i].unicode();
        q.length = i + 1 - p;
        return q;
    }
    if (const int c = encodedAt(t, i); c == '"' || c == '\'') {
        q.mark = char16_t(c);
        q.writing = Quote::Encoded;
        q.length = i + 3 - p;
        return q;
    }
    char16_t mark = 0;
    if (const qsizetype length = i < t.size() ? entityAt(t, i, &mark) : 0; length > 0 && mark != 0 && q.backslashes == 0) {
        q.mark = mark;
        q.writing = Quote::Entity;
        q.length = length;
        return q;
    }
    return std::nullopt;
}

// Where a quoted value that starts at `from` ends: at its closing quote, or
// at the end of the line. A quote behind backslashes closes it only when
// they are the opening's own, not an escape inside the value: with b of
// them opening, r close when r - b is a multiple of 2(b + 1) (an escaped
// quote and an escaped backslash take more at every level of escaping).
qsizetype quotedEnd(QStringView t, qsizetype from, const Quote& open) {
    for (qsizetype j = from; j < t.size(); ++j) {
        const QChar c = t[j];
        if (c == u'\n' || c == u'\r') return j;
        if (open.writing == Quote::Entity) {
            char16_t mark = 0;
            if (entityAt(t, j, &mark) > 0 && mark == open.mark) return j;
            continue;
        }
        if (open.writing == Quote::Encoded) {
            if (c.isSpace() || c == u'&' || c == u'"' || c == u'\'') return j;
            if (encodedAt(t, j) != open.mark) continue;
        } else if (c != open.mark) {
            continue;
        }
        // The backslashes just before it, plain or encoded, and where the last b of them start.
        int r = 0;
        qsizetype k = j;
        qsizetype closingStart = j;
        while (k > from) {
            if (t[k - 1] == u'\\') {
                --k;
            } else if (k - 3 >= from && encodedAt(t, k - 3) == '\\') {
                k -= 3;
            } else {
                break;
            }
            if (++r <= open.backslashes) closingStart = k;
        }
        const int b = open.backslashes;
        if (r >= b && (r - b) % (2 * (b + 1)) == 0) return closingStart;
    }
    return t.size();
}

// A value's characters end at a space, a quote, a backslash, a separator
// or a bracket, written plainly or URL-encoded.
bool endsBareValue(QStringView t, qsizetype i) {
    static const QStringView stops(u"\"'\\,;&<>(){}[]");
    const QChar c = t[i];
    if (c.isSpace() || stops.contains(c)) return true;
    const int decoded = encodedAt(t, i);
    return decoded >= 0 && (decoded <= ' ' || stops.contains(QChar(decoded)));
}

// The end of a bare value from `from`, remembered: the values of names
// inside a value that stayed end where it ends, and are not read again.
struct BareEnds {
    qsizetype from = -1;
    qsizetype end = -1;
    qsizetype at(QStringView t, qsizetype start) {
        if (start >= from && start < end) return end;
        qsizetype j = start;
        while (j < t.size() && !endsBareValue(t, j)) ++j;
        from = start;
        end = j;
        return j;
    }
};

qsizetype skipBlanks(QStringView t, qsizetype i, bool encoded) {
    for (;;) {
        if (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || (encoded && t[i] == u'+'))) {
            ++i;
        } else if (encodedAt(t, i) == ' ') {
            i += 3;
        } else {
            return i;
        }
    }
}

// "Authentication and authorization: JWT, RBAC": a word after the colon
// that is neither a scheme nor a credential, so no header's value.
bool headerInProse(QStringView t, qsizetype from) {
    qsizetype end = from;
    while (end < t.size() && end - from <= 30 && t[end].isLetter()) ++end;
    if (end == from || (end < t.size() && !t[end].isSpace() && t[end] != u',' && t[end] != u'.')) return false;
    const QStringView word = t.mid(from, end - from);
    return ordinaryWord(word) && !oneOf(word, {u"bearer", u"basic", u"token", u"digest", u"negotiate", u"ntlm"});
}

// Prose after a value ("Wrong password: try again"), not another field.
bool proseFollows(QStringView t, qsizetype end) {
    if (end + 2 >= t.size() || t[end] != u' ') return false;
    qsizetype letters = 0;
    for (qsizetype i = end + 1; i < t.size() && t[i].isLetter(); ++i) ++letters;
    const qsizetype after = end + 1 + letters;
    return letters >= 2 && (after == t.size() || t[after] == u' ' || t[after] == u'.' || t[after] == u',');
}

// How a value was given.
enum class Form {
    Quoted,    // in quotes of any writing
    Element,   // <password>...</password>
    Assigned,  // name=value, name=>value, --flag=value, name%3Dvalue
    Colon,     // name: value (a header, YAML, JSON's bare numbers, prose)
    FlagSpace, // --token value
    Space,     // a header without its colon, "api key value"
};

// Whether the value is a credential, from its name's kind, its form and its shape.
bool credential(Kind kind, Form form, QStringView value, bool prose) {
    if (placeholder(value)) return false;
    if (kind == Kind::Header) return true;
    if (form == Form::Space) return spacedKeyLike(value);
    if (kind == Kind::Session) return keyLike(value);
    if (form == Form::FlagSpace && value.startsWith(u'-')) return false;
    if (form != Form::Quoted && pathLike(value)) return false;
    if (shortNumber(value) && form != Form::Quoted) return kind == Kind::Secret && !(form == Form::Colon && prose);
    if (form == Form::Colon && ordinaryWord(value)) return kind == Kind::Secret && !prose;
    // "token: pyjwt plus ...": a generated value has a key's shape.
    if (form == Form::Colon && kind == Kind::Key && prose) return keyLike(value);
    return true;
}

// Every value under a name that says credential, in whichever of its forms,
// becomes kRemoved. One pass: names are found left to right, each value is
// read once (a bare one's end is remembered for the names inside it), and
// a removed value is passed over whole.
QString namedValuesRemoved(const QString& text) {
    const QStringView t(text);
    QString out;
    qsizetype copied = 0;
    BareEnds bareEnds;
    qsizetype i = 0;
    while (i < t.size()) {
        const QChar c = t[i];
        // Escapes and encoded characters are not part of a name.
        if (c == u'\\' && i + 1 < t.size()) {
            const QChar next = t[i + 1];
            if (next == u'u' && i + 5 < t.size() && hexDigit(t[i + 2]) && hexDigit(t[i + 3]) && hexDigit(t[i + 4]) &&
                hexDigit(t[i + 5]))
                i += 6;
            else
                i += QStringView(u"nrtbf").contains(next) ? 2 : 1;
            continue;
        }
        if (encodedAt(t, i) >= 0) {
            i += 3;
            continue;
        }
        if (const qsizetype entity = entityAt(t, i)) {
            i += entity;
            continue;
        }
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < t.size() && (t[i].isLetterOrNumber() || t[i] == u'_' || t[i] == u'-' || t[i] == u'.')) ++i;
        qsizetype nameEnd = i;
        while (nameEnd > start && (t[nameEnd - 1] == u'.' || t[nameEnd - 1] == u'-')) --nameEnd;
        qsizetype nameStart = start;
        while (nameStart < nameEnd && t[nameStart] == u'-') ++nameStart;
        if (nameStart == nameEnd) continue;
        const Kind kind = kindOf(t.mid(nameStart, nameEnd - nameStart));
        if (kind == Kind::None) continue;
        const QChar before = start > 0 ? t[start - 1] : QChar(u' ');
        const bool flag = nameStart >= start + 2 && (before.isSpace() || before == u'"' || before == u'\'' || before == u'=');
        const bool element =
            nameStart == start &&
            (before == u'<' || (start >= 4 && t.mid(start - 4, 4).compare(u"&lt;", Qt::CaseInsensitive) == 0));

        // The separator: the name's own closing quote, then ":", "=", ":=",
        // "=>", their encodings, ">" after an element's name, or blanks alone.
        qsizetype p = nameEnd;
        const std::optional<Quote> nameQuote = quoteAt(t, p);
        if (nameQuote) p += nameQuote->length;
        qsizetype afterBlanks = skipBlanks(t, p, false);
        Form form = Form::Space;
        bool encoded = false;
        const int decoded = encodedAt(t, afterBlanks);
        if (element && !nameQuote && afterBlanks == p && p < t.size() &&
            (t[p] == u'>' || t.mid(p, 4).compare(u"&gt;", Qt::CaseInsensitive) == 0)) {
            form = Form::Element;
            p += t[p] == u'>' ? 1 : 4;
        } else if (afterBlanks + 1 < t.size() &&
                   (t.mid(afterBlanks, 2) == u":=" || t.mid(afterBlanks, 2) == u"=>")) {
            form = Form::Assigned;
            p = afterBlanks + 2;
        } else if (afterBlanks < t.size() && t[afterBlanks] == u'=' &&
                   !(afterBlanks + 1 < t.size() && t[afterBlanks + 1] == u'=')) {
            form = Form::Assigned;
            p = afterBlanks + 1;
        } else if (afterBlanks < t.size() && t[afterBlanks] == u':' &&
                   !(afterBlanks + 1 < t.size() && (t[afterBlanks + 1] == u':' || t[afterBlanks + 1] == u'/'))) {
            form = Form::Colon;
            p = afterBlanks + 1;
        } else if (decoded == '=' || decoded == ':') {
            form = decoded == '=' ? Form::Assigned : Form::Colon;
            encoded = true;
            p = afterBlanks + 3;
        } else if (!nameQuote && p < t.size() && (t[p] == u' ' || t[p] == u'\t')) {
            form = flag ? Form::FlagSpace : Form::Space;
            while (p < t.size() && (t[p] == u' ' || t[p] == u'\t')) ++p;
        } else {
            continue;
        }
        if (form != Form::Element && form != Form::Space && form != Form::FlagSpace) p = skipBlanks(t, p, encoded);
        // A header's value runs to its line's end; "cookie=..." is a field like any other.
        const Kind valueKind =
            kind == Kind::Header && (form != Form::Colon || headerInProse(t, p)) ? Kind::Key : kind;

        // The value, quoted or bare; a scheme before a bare one goes with it.
        qsizetype valueStart = p;
        qsizetype valueEnd = p;
        QStringView shape;
        bool schemed = false;
        const std::optional<Quote> open =
            form == Form::Space || form == Form::FlagSpace || form == Form::Element ? std::nullopt : quoteAt(t, p);
        if (open) {
            valueStart = p + open->length;
            valueEnd = quotedEnd(t, valueStart, *open);
            shape = t.mid(valueStart, valueEnd - valueStart);
            form = Form::Quoted;
        } else if (form == Form::Element) {
            // To the next tag on the line: without one it is markup in prose.
            valueEnd = p;
            while (valueEnd < t.size() && t[valueEnd] != u'<' && t[valueEnd] != u'\n' && t[valueEnd] != u'\r' &&
                   t.mid(valueEnd, 4).compare(u"&lt;", Qt::CaseInsensitive) != 0)
                ++valueEnd;
            if (valueEnd == t.size() || t[valueEnd] == u'\n' || t[valueEnd] == u'\r') continue;
            shape = t.mid(valueStart, valueEnd - valueStart).trimmed();
        } else if (valueKind == Kind::Header) {
            while (valueEnd < t.size() && !QStringView(u"\r\n\"'\\").contains(t[valueEnd])) ++valueEnd;
            while (valueEnd > valueStart && t[valueEnd - 1].isSpace()) --valueEnd;
            shape = t.mid(valueStart, valueEnd - valueStart);
        } else {
            qsizetype bare = p;
            for (const char16_t* scheme : {u"bearer", u"basic", u"token", u"digest"}) {
                if (form != Form::Assigned && form != Form::Colon) break;
                const QStringView word(scheme);
                if (t.mid(p, word.size()).compare(word, Qt::CaseInsensitive) == 0 && p + word.size() < t.size() &&
                    (t[p + word.size()] == u' ' || t[p + word.size()] == u'\t')) {
                    const qsizetype after = skipBlanks(t, p + word.size(), false);
                    if (after < t.size() && !endsBareValue(t, after)) {
                        bare = after;
                        schemed = true;
                    }
                    break;
                }
            }
            valueEnd = bareEnds.at(t, bare);
            while (valueEnd > bare && t[valueEnd - 1] == u'.') --valueEnd;
            shape = t.mid(bare, valueEnd - bare);
        }
        if (shape.isEmpty() || placeholder(shape)) continue;
        if (!schemed && !credential(valueKind, form, shape, proseFollows(t, valueEnd))) continue;
        out += t.mid(copied, valueStart - copied);
        out += kRemoved;
        copied = valueEnd;
        i = std::max(i, valueEnd);
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

template <typename Replace>
QString replaced(const QString& text, const QRegularExpression& pattern, Replace replace) {
    QString out;
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart(0) - from);
        out += replace(match);
        from = match.capturedEnd(0);
    }
    if (from == 0) return text;
    out += QStringView(text).mid(from);
    return out;
}

// The patterns are never destroyed: a thread, or a message of Qt's, may
// still be logged while the process's statics go.
const QRegularExpression& lasting(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    return *new QRegularExpression(pattern, options);
}

const QRegularExpression& insensitive(const QString& pattern) {
    return lasting(pattern, QRegularExpression::CaseInsensitiveOption);
}

// A character the log shows as an escape.
bool escaped(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

QString escapeOf(char32_t c) {
    switch (c) {
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c < 0x100) return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    if (c < 0x10000) return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
}

}  // namespace

QString withoutCredentials(const QString& text) {
    // A private key's block, to its end or the end of the text.
    static const QRegularExpression& privateKey = lasting(
        QStringLiteral(R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|\z))"));
    // The user and password of an address (also as escaped JSON writes it).
    // A password may hold a "/" its writer did not encode, so the user info
    // runs to the last "@" of the word, unless a port comes between the ":"
    // and the "/" ("http://127.0.0.1:8080/v1/models/foo@sha256:...").
    static const QRegularExpression& userInfo = insensitive(
        QStringLiteral(R"(\b([a-z][a-z0-9+.-]*:(?:\\?/){2}))"
                       R"(([^\s/?#@:"'<>\\]*:(?:[^\s"'<>/\\]*|(?:[^\s"'<>/\\]*[^\s"'<>/\\0-9][^\s"'<>/\\]*|[0-9]{6,}))"
                       R"((?:\\?/)[^\s"'<>]*)|[^\s/?#@:"'<>\\]+)@)"));
    // A user with a password on a command line ("--user name:password").
    static const QRegularExpression& flagUser = insensitive(
        QStringLiteral(R"(((?<![\w-])(?:--(?:proxy-)?user|-u)(?:[ \t]+|=)["']?[^\s:"'@]+:)([^\s"'@]+))"));
    // A token after its scheme, where it has that scheme's credential's shape.
    static const QRegularExpression& scheme =
        insensitive(QStringLiteral(R"(\b(bearer|basic)[ \t]+([a-z0-9._~+/-]++=*+))"));
    // A JSON web token. Its parts may hold "-", so a long run of "eyJ-eyJ-"
    // would be read to its end again from every "eyJ" in it: once the first
    // part has run out without a ".", no start inside that part can end
    // otherwise, and the search goes on after it.
    static const QRegularExpression& webToken =
        lasting(QStringLiteral(R"(\beyJ[\w-]{8,}+(*SKIP)\.[\w-]{8,}+\.[\w-]*)"));
    // The key formats of services, wherever they stand, where the rest has
    // a key's shape ("sk-learn-pipeline" and "hf_transfer" are names).
    static const QRegularExpression& serviceKey = lasting(QStringLiteral(
        R"(\b(?:sk|rk|pk|gsk|hf|gh[pousr]|github_pat|glpat|xox[abeoprs]|npm|r8|pplx|xai|whsec|nvapi|shpat|shpss|dop_v1|ya29)[-_.])"
        R"(([A-Za-z0-9_-]++))"
        R"(|\b(?:AKIA|ASIA)[A-Z0-9]{16}\b|\bAIza[\w-]{35}(?![\w-]))"));

    QString out = replaced(text, privateKey, [](const QRegularExpressionMatch&) { return kRemoved; });
    out = replaced(out, userInfo, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved + u'@'; });
    out = namedValuesRemoved(out);
    out = replaced(out, flagUser, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved; });
    out = replaced(out, scheme, [](const QRegularExpressionMatch& m) {
        const bool basic = m.capturedView(1).compare(u"basic", Qt::CaseInsensitive) == 0;
        return (basic ? basicCredential(m.capturedView(2)) : bearerCredential(m.capturedView(2)))
                   ? m.captured(1) + u' ' + kRemoved
                   : m.captured(0);
    });
    out = replaced(out, webToken, [](const QRegularExpressionMatch&) { return kRemoved; });
    return replaced(out, serviceKey, [](const QRegularExpressionMatch& m) {
        const QStringView body = m.capturedView(1);
        return m.capturedStart(1) < 0 || serviceKeyBody(body) ? kRemoved : m.captured(0);
    });
}

QString logLine(const QString& text) { return escapedControls(withoutCredentials(text)); }

QString escapedControls(const QString& clean) {
    QString line;
    line.reserve(clean.size());
    for (qsizetype i = 0; i < clean.size();) {
        const bool pair = clean.at(i).isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(clean.at(i), clean.at(i + 1)) : clean.at(i).unicode();
        const qsizetype length = pair ? 2 : 1;
        if (escaped(c))
            line += escapeOf(c);
        else
            line += QStringView(clean).mid(i, length);
        i += length;
    }
    return line;
}

QString sentence(const QString& text, qsizetype limit) {
    // Line breaks stay breaks until the credentials are gone: a header's
    // value ends with its line.
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: kept.append(QLatin1Char('\n')); break;
        case QChar::Other_Control:
            if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r')) kept.append(c);
            else if (c.unicode() == 0x85) kept.append(QLatin1Char('\n'));
            break;
        // The direction marks and isolates, zero-width characters and the like.
        case QChar::Other_Format: break;
        default: kept.append(c);
        }
    }
    const QString line = withoutCredentials(kept).simplified();
    if (line.size() <= limit) return line;
    qsizetype cut = limit - 1;
    if (cut > 0 && line.at(cut - 1).isHighSurrogate()) --cut;
    return line.left(cut).trimmed() + QChar(0x2026);
}

QString excerpt(QByteArrayView utf8, qsizetype limit) {
    constexpr qsizetype kHead = 64 * 1024;
    const QString clean = withoutCredentials(QString::fromUtf8(utf8.first(qMin(utf8.size(), kHead))));
    if (clean.size() <= limit) return clean;
    qsizetype cut = limit;
    if (cut > 0 && clean.at(cut - 1).isHighSurrogate()) --cut;
    return clean.left(cut);
}

}  // namespace ShownText
