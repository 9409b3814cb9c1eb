#include "NamedValues.h"

#include "CredentialShapes.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

using namespace CredentialShapes;

namespace NamedValues {
namespace {

// ---- Names that say credential -------------------------------------------

// What a name's last part says its value is. A secret is chosen by a person
// (any word will do); a key, token or signature is generated; a session may
// be named in words; a header's value is the credential to its end.
enum class Kind { None, Secret, Key, Session, Header };

template <size_t... N>
bool oneOf(QStringView part, const char16_t (&... words)[N]) {
    return (sameLetters(part, literal(words)) || ...);
}

template <size_t... N>
bool endsWithOneOf(QStringView part, const char16_t (&... words)[N]) {
    return ((part.size() >= qsizetype(N - 1) && sameLetters(part.last(qsizetype(N - 1)), literal(words))) || ...);
}

bool separator(QChar c) { return c == u'-' || c == u'_' || c == u'.'; }

// Where the part ending at `end` starts: after a "-", "_" or ".", or where
// the case turns ("accessToken", "APIKey").
qsizetype partStart(QStringView name, qsizetype end) {
    for (qsizetype i = end; i > 0; --i) {
        const QChar c = name[i - 1];
        if (separator(c)) return i;
        if (c.isUpper() && i >= 2 && name[i - 2].isLower()) return i - 1;
        if (c.isUpper() && i < end && name[i].isLower() && i >= 2 && name[i - 2].isUpper()) return i - 1;
    }
    return 0;
}

Kind kindOfWords(QStringView name);

// Whether the name holds the start of a credential's word at all: most
// words of a line hold none, and are passed over at this cost.
bool mayNameCredential(QStringView name) {
    auto at = [name](qsizetype i, QLatin1StringView lower) {
        if (i + lower.size() > name.size()) return false;
        for (qsizetype k = 0; k < lower.size(); ++k)
            if ((name[i + k].unicode() | 0x20) != char16_t(lower[k].unicode())) return false;
        return true;
    };
    using L = QLatin1StringView;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80) return true;  // another script's word: the lists say
        switch (c | 0x20) {
        case u'p': if (at(i, L("pass")) || at(i, L("pwd")) || at(i, L("parol")) || at(i, L("psk"))) return true; break;
        case u's':
            if (at(i, L("secret")) || at(i, L("sig")) || at(i, L("sess")) || at(i, L("sid")) || at(i, L("senha")) ||
                at(i, L("senord")) || at(i, L("salasana")))
                return true;
            break;
        case u'c': if (at(i, L("cred")) || at(i, L("cookie")) || at(i, L("contrase"))) return true; break;
        case u'k': if (at(i, L("key")) || at(i, L("kode"))) return true; break;
        case u't': if (at(i, L("token"))) return true; break;
        case u'a': if (at(i, L("auth"))) return true; break;
        case u'w': if (at(i, L("wort")) || at(i, L("wacht"))) return true; break;
        case u'h': if (at(i, L("has")) || at(i, L("heslo"))) return true; break;
        case u'j': if (at(i, L("jelsz"))) return true; break;
        default: break;
        }
    }
    return false;
}

Kind kindOf(QStringView name) {
    if (!mayNameCredential(name)) return Kind::None;
    const Kind kind = kindOfWords(name);
    if (kind != Kind::None || name.isEmpty() || !asciiDigit(name.back())) return kind;
    // "X-Hub-Signature-256", "api_key_2": a number after the name's word
    // ("key1=value1" is an example's).
    qsizetype end = name.size();
    while (end > 0 && asciiDigit(name[end - 1])) --end;
    if (end == 0 || !separator(name[end - 1])) return Kind::None;
    while (end > 0 && separator(name[end - 1])) --end;
    return end == 0 ? Kind::None : kindOfWords(name.first(end));
}

// A name that says password and nothing else, so that a word after it with
// nothing but a blank between ("password hunter2") is one: "pass" and
// "secret" are words of prose too ("pass VERBOSE=1 to make").
bool passwordWord(QStringView name) {
    const QStringView last = name.mid(partStart(name, name.size()));
    return oneOf(last, u"password", u"passwd", u"passphrase", u"pwd", u"passwort", u"kennwort", u"contraseña",
                 u"contrasena", u"senha", u"wachtwoord", u"hasło", u"haslo", u"lösenord", u"losenord", u"salasana",
                 u"passord", u"adgangskode", u"heslo", u"jelszó", u"jelszo", u"пароль", u"비밀번호", u"密码", u"密碼",
                 u"パスワード");
}

// What one word of a name says, read from the lists alone.
Kind listed(QStringView word) {
    if (oneOf(word, u"password", u"passwd", u"passphrase", u"pass", u"pwd", u"secret", u"credential", u"credentials",
                     // A directory's bind password (SSSD), a wireless network's key.
                     u"authtok", u"psk",
                     // The word in other languages.
                     u"passwort", u"kennwort", u"contraseña", u"contrasena", u"senha", u"wachtwoord", u"hasło", u"haslo",
                     u"lösenord", u"losenord", u"salasana", u"passord", u"adgangskode", u"heslo", u"jelszó", u"jelszo",
                     u"parol", u"пароль", u"passe", u"motdepasse", u"비밀번호", u"密码", u"密碼", u"パスワード"))
        return Kind::Secret;
    if (oneOf(word, u"key", u"apikey", u"token", u"auth", u"authorization", u"cookie", u"signature", u"sig",
                     u"sessionid", u"sessid"))
        return Kind::Key;
    return Kind::None;
}

Kind kindOfWords(QStringView name) {
    const qsizetype lastStart = partStart(name, name.size());
    const QStringView last = name.mid(lastStart);
    if (last.size() > 24) return Kind::None;
    qsizetype before = lastStart;
    if (before > 0 && separator(name[before - 1])) --before;
    const QStringView previous = name.mid(partStart(name, before), before - partStart(name, before));
    if (oneOf(name, u"authorization", u"proxy-authorization", u"cookie", u"set-cookie")) return Kind::Header;
    if (const Kind kind = listed(last); kind != Kind::None) return kind;
    if (oneOf(last, u"id") && oneOf(previous, u"session", u"sess")) return Kind::Key;
    if (oneOf(last, u"session", u"sid")) return Kind::Session;
    // The credential written another way: "client-key-data", "secret_key_base", "api_key_b64".
    if (before > 0 && oneOf(last, u"data", u"base", u"b64", u"base64", u"pem", u"hex")) {
        const Kind written = kindOf(name.first(before));
        if (written == Kind::Secret || written == Kind::Key) return written;
    }
    // Words run together: "clientsecret", "accesstoken", "JSESSIONID", "privatekey".
    if (endsWithOneOf(last, u"password", u"passwd", u"passphrase", u"secret"))
        return Kind::Secret;
    if (endsWithOneOf(last, u"token", u"apikey", u"sessionid", u"sessid")) return Kind::Key;
    if (last.size() > 3 && last.endsWith(u"key", Qt::CaseInsensitive) &&
        oneOf(last.chopped(3), u"api", u"access", u"secret", u"private", u"client", u"auth", u"master", u"signing",
                                u"encryption", u"subscription", u"app", u"pass", u"x"))
        return Kind::Key;
    // A word its case splits ("PassWord", "dbPassWord", "AccessToKen"): the
    // name's last parts read together, as one word of the lists.
    for (qsizetype start = lastStart; start > 0 && !separator(name[start - 1]) && name.size() - start <= 24;) {
        start = partStart(name, start);
        if (const Kind kind = listed(name.mid(start)); kind != Kind::None) return kind;
    }
    // Case turned at random ("PaSsWoRd"): read as one word. A capital with
    // no small letter ("ϓ") stays one, and the name is read no further.
    if (last.size() <= 2 && name.size() > 4 && lastStart > 0 && !separator(name[lastStart - 1])) {
        const QString lower = name.toString().toLower();
        return lower == name ? Kind::None : kindOf(lower);
    }
    return Kind::None;
}

// A name that names the value beside it: {"name": "X-Api-Key", "value": ...}.
bool namesAValue(QStringView name) { return oneOf(name, u"name", u"key"); }

// ---- The text around a value --------------------------------------------

// A character written as %HH, or -1.
int encodedAt(QStringView t, qsizetype i) {
    if (i < 0 || i + 2 >= t.size() || t[i] != u'%' || !hexDigit(t[i + 1]) || !hexDigit(t[i + 2])) return -1;
    return hexValue(t[i + 1]) * 16 + hexValue(t[i + 2]);
}

// A character written as "\uHHHH", or -1.
int unicodeEscapeAt(QStringView t, qsizetype i) {
    if (i < 0 || i + 5 >= t.size() || t[i] != u'\\' || (t[i + 1] != u'u' && t[i + 1] != u'U')) return -1;
    int value = 0;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        if (!hexDigit(t[k])) return -1;
        value = value * 16 + hexValue(t[k]);
    }
    return value;
}

bool nameCharacter(QChar c) {
    if (c.unicode() < 0x80) return asciiLetter(c) || asciiDigit(c) || c == u'_' || c == u'-' || c == u'.';
    // The full-width forms of the same ("ＡＰＩ＿ＫＥＹ").
    if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) return nameCharacter(QChar(char16_t(c.unicode() - 0xFEE0)));
    return c.isLetterOrNumber();
}

// A name as its letters say it: full-width and other compatibility forms
// become the letters they stand for, so that the lists read "ＰＡＳＳＷＯＲＤ"
// as "PASSWORD". Empty when the name has none.
QString compatibilityForm(QStringView name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x80) continue;
        const QChar::Decomposition tag = c.decompositionTag();
        if (tag != QChar::NoDecomposition && tag != QChar::Canonical)
            return name.toString().normalized(QString::NormalizationForm_KC);
    }
    return {};
}

// A name's character written as "\u0074": a JSON writer's escape of a letter.
bool escapedNameCharacterAt(QStringView t, qsizetype i) {
    const int c = unicodeEscapeAt(t, i);
    return c > 0 && c < 0x80 && nameCharacter(QChar(c));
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
// once or twice), as "\u0022", URL-encoded or as an entity; or a quote of
// typesetting and other languages, closed by its own mark.
struct Quote {
    enum Writing { Plain, Encoded, Entity, Unicode, Typeset };
    qsizetype length = 0;
    char16_t mark = 0;  // the closing mark
    int backslashes = 0;
    Writing writing = Plain;
    char16_t otherMark = 0;  // another closing mark of a typeset quote ("„…“" and "„…”")
};

// The closing marks of a typeset quote that opens with c, or none: «…»,
// »…«, ‹…›, ‘…’, ’…’, ‚…‘, “…”, ”…”, „…“, 「…」, 『…』 and the full-width
// quotes.
std::pair<char16_t, char16_t> typesetClosers(QChar c) {
    switch (c.unicode()) {
    case 0x00AB: return {0x00BB, 0};
    case 0x00BB: return {0x00AB, 0x00BB};
    case 0x2039: return {0x203A, 0};
    case 0x203A: return {0x2039, 0x203A};
    case 0x2018: return {0x2019, 0};
    case 0x2019: return {0x2019, 0};
    case 0x201A: return {0x2018, 0x2019};
    case 0x201C: return {0x201D, 0};
    case 0x201D: return {0x201D, 0};
    case 0x201E: return {0x201C, 0x201D};
    case 0x300C: return {0x300D, 0};
    case 0x300E: return {0x300F, 0};
    case 0xFF02: return {0xFF02, 0};
    case 0xFF07: return {0xFF07, 0};
    default: return {0, 0};
    }
}

// `typeset`: whether a typeset quote counts too; it is only looked for
// where its closing is, so that an apostrophe is not read as one.
std::optional<Quote> quoteAt(QStringView t, qsizetype p, bool typeset = false) {
    if (const int c = unicodeEscapeAt(t, p); c == '"' || c == '\'')
        return Quote{6, char16_t(c), 0, Quote::Unicode};
    if (typeset && p < t.size())
        if (const auto [mark, otherMark] = typesetClosers(t[p]); mark != 0) return Quote{1, mark, 0, Quote::Typeset, otherMark};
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
        if (open.writing == Quote::Unicode) {
            if (unicodeEscapeAt(t, j) == open.mark) return j;
            continue;
        }
        if (open.writing == Quote::Typeset) {
            if (c == open.mark || (open.otherMark != 0 && c == open.otherMark)) return j;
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
    static constexpr QStringView stops = literal(u"\"'\\,;&<>(){}[]");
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

// Where a typeset quote from `from` closes, or -1 when its line does not
// close it, so that it is no quote ("password: ’tis"); a line found without
// a quote's closing mark is not read again for it.
struct TypesetEnds {
    struct Unclosed {
        char16_t mark = 0, otherMark = 0;
        qsizetype from = -1, end = -1;
    };
    std::array<Unclosed, 16> seen{};
    qsizetype at(QStringView t, qsizetype from, const Quote& open) {
        Unclosed* slot = nullptr;
        for (Unclosed& u : seen) {
            if (u.mark == open.mark && u.otherMark == open.otherMark) {
                if (from >= u.from && from < u.end) return -1;
                slot = &u;
                break;
            }
            if (!slot && u.mark == 0) slot = &u;
        }
        const qsizetype end = quotedEnd(t, from, open);
        if (end < t.size() && (t[end] == open.mark || (open.otherMark != 0 && t[end] == open.otherMark))) return end;
        if (slot) *slot = {open.mark, open.otherMark, from, end};
        return -1;
    }
};

bool blank(QChar c) {
    return c == u' ' || c == u'\t' || c == QChar(0x00A0) || c == QChar(0x2007) || c == QChar(0x202F) || c == QChar(0x3000);
}

qsizetype skipBlanks(QStringView t, qsizetype i, bool encoded) {
    for (;;) {
        if (i < t.size() && (blank(t[i]) || (encoded && t[i] == u'+'))) {
            ++i;
        } else if (encodedAt(t, i) == ' ') {
            i += 3;
        } else {
            return i;
        }
    }
}

// The schemes of an Authorization header that are words too.
bool schemeWord(QStringView word) {
    return oneOf(word, u"bearer", u"basic", u"token", u"digest", u"negotiate", u"ntlm", u"bot", u"key", u"apikey",
                        u"hawk", u"oauth", u"dpop", u"mutual", u"splunk");
}

// "Authentication and authorization: JWT, RBAC": a word after the colon
// that is neither a scheme nor followed by a credential or a scheme's
// parameters, so no header's value.
bool headerInProse(QStringView t, qsizetype from) {
    qsizetype end = from;
    while (end < t.size() && end - from <= 30 && t[end].isLetter()) ++end;
    if (end == from || (end < t.size() && !t[end].isSpace() && t[end] != u',' && t[end] != u'.')) return false;
    const QStringView word = t.mid(from, end - from);
    if (!ordinaryWord(word) || schemeWord(word)) return false;
    // A scheme of any name: "Authorization: Ssws 00Qx...", "Digest username=\"ann\", ...".
    qsizetype start = end;
    while (start < t.size() && (t[start] == u' ' || t[start] == u'\t')) ++start;
    if (start == end) return true;
    qsizetype stop = start;
    while (stop < t.size() && stop - start < 4096 && !t[stop].isSpace() && t[stop] != u',') ++stop;
    const QStringView token = t.mid(start, stop - start);
    if (keyLike(token) || bearerCredential(token) || basicCredential(token)) return false;
    qsizetype letters = 0;
    while (letters < token.size() && (asciiLetter(token[letters]) || token[letters] == u'_' || token[letters] == u'-')) ++letters;
    return !(letters > 0 && letters < token.size() && token[letters] == u'=');
}

// An element's name after its namespace's prefix: the colon of "<wsse:Password".
bool namespacedElement(QStringView t, qsizetype colon) {
    qsizetype k = colon;
    while (k > 0 && colon - k < 32 && (asciiLetter(t[k - 1]) || asciiDigit(t[k - 1]) || literal(u"_-.").contains(t[k - 1]))) --k;
    return k < colon && k > 0 && t[k - 1] == u'<';
}

// The private members of a JSON web key: "d", "p", "q", "dp", "dq", "qi"
// of an RSA or EC key, "k" of a symmetric one.
bool webKeyMember(QStringView name) {
    return name == u"d" || name == u"k" || name == u"p" || name == u"q" || name == u"dp" || name == u"dq" || name == u"qi";
}

// Past a backslash that continues its line at j ("\<line break>" and the
// next line's blanks), or -1.
qsizetype continuationAt(QStringView t, qsizetype j) {
    if (j >= t.size() || t[j] != u'\\') return -1;
    qsizetype k = j + 1;
    if (k < t.size() && t[k] == u'\r') ++k;
    if (k >= t.size() || t[k] != u'\n') return -1;
    ++k;
    while (k < t.size() && (t[k] == u' ' || t[k] == u'\t')) ++k;
    return k;
}

// Past the line break at j and the blanks of the next line, where that line
// is indented further than the name at `nameStart` (a header folded onto
// it), or -1.
qsizetype foldedAt(QStringView t, qsizetype j, qsizetype nameStart) {
    qsizetype lineStart = nameStart;
    while (lineStart > 0 && t[lineStart - 1] != u'\n') {
        if (nameStart - lineStart >= 256) return -1;
        --lineStart;
    }
    qsizetype k = j;
    if (t[k] == u'\r') ++k;
    if (k < t.size() && t[k] == u'\n') ++k;
    const qsizetype next = k;
    while (k < t.size() && (t[k] == u' ' || t[k] == u'\t')) ++k;
    if (k - next <= nameStart - lineStart || k >= t.size() || t[k] == u'\r' || t[k] == u'\n') return -1;
    return k;
}

// Past Markdown's emphasis closed after a separator ("**API key:** ...",
// "__Password:__ ..."), and the blanks after it, where the same emphasis
// opened before `nameEnd` on its line; else p.
qsizetype afterEmphasis(QStringView t, qsizetype p, qsizetype nameEnd) {
    if (p >= t.size() || (t[p] != u'*' && t[p] != u'_')) return p;
    qsizetype k = p;
    while (k < t.size() && k - p < 3 && t[k] == t[p]) ++k;
    if (k < t.size() && t[k] != u' ' && t[k] != u'\t') return p;
    const QStringView marks = t.mid(p, k - p);
    for (qsizetype j = nameEnd; j > 0 && nameEnd - j < 64 && t[j - 1] != u'\n'; --j)
        if (j >= marks.size() && t.mid(j - marks.size(), marks.size()) == marks) return skipBlanks(t, k, false);
    return p;
}

// Whether "password" at `at` follows a .netrc entry's "machine host",
// "login name", "account name" or "default".
bool netrcEntryBefore(QStringView t, qsizetype at) {
    // The word that ends before `end` and the blanks after it.
    auto wordBefore = [t](qsizetype end) -> QStringView {
        qsizetype e = end;
        while (e > 0 && end - e < 64 && t[e - 1].isSpace()) --e;
        if (e == end) return {};
        qsizetype b = e;
        while (b > 0 && e - b <= 256 && !t[b - 1].isSpace()) --b;
        if (b > 0 && !t[b - 1].isSpace()) return {};
        return t.mid(b, e - b);
    };
    const QStringView value = wordBefore(at);
    // "login first, password ..." is prose.
    if (value.isEmpty() || literal(u",.;:!?").contains(value.back())) return false;
    if (value == u"default") return true;
    const QStringView keyword = wordBefore(value.data() - t.data());
    return keyword == u"machine" || keyword == u"login" || keyword == u"account";
}

// Past a variable's reference at p ("${DB_PASSWORD}", "${{ secrets.TOKEN }}"),
// on its line, or -1.
qsizetype referenceEnd(QStringView t, qsizetype p) {
    if (p + 1 >= t.size() || t[p] != u'$' || t[p + 1] != u'{') return -1;
    int depth = 0;
    for (qsizetype k = p + 1; k < t.size() && k - p <= 256 && t[k] != u'\n'; ++k) {
        if (t[k] == u'{') ++depth;
        else if (t[k] == u'}' && --depth == 0) return k + 1;
    }
    return -1;
}

// An apostrophe at j and a contraction's ending after it ("it's", "don't",
// "we're"): the word before it is prose.
bool contractionAt(QStringView t, qsizetype j) {
    if (j >= t.size() || (t[j] != u'\'' && t[j] != QChar(0x2019))) return false;
    qsizetype k = j + 1;
    while (k < t.size() && k - j <= 3 && asciiLetter(t[k])) ++k;
    if (k < t.size() && t[k].isLetterOrNumber()) return false;
    const QStringView ending = t.mid(j + 1, k - j - 1);
    return oneOf(ending, u"s", u"t", u"re", u"ll", u"ve", u"d", u"m");
}

// A short parameter's name and "=" at i: "v1=", "sha256=".
bool parameterAt(QStringView t, qsizetype i) {
    qsizetype k = i;
    while (k < t.size() && k - i <= 8 && (asciiLetter(t[k]) || asciiDigit(t[k]))) ++k;
    return k > i && k - i <= 8 && k < t.size() && t[k] == u'=';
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
bool credential(Kind kind, Form form, QStringView value, bool prose, bool password = false) {
    if (placeholder(value)) return false;
    if (kind == Kind::Header) return true;
    // "pass -mips32r2 to CFLAGS": a flag after a blank is no value.
    if (form == Form::Space)
        return !value.startsWith(u'-') && (spacedKeyLike(value) || (password && spacedPasswordLike(value)));
    if (kind == Kind::Session) return keyLike(value) || holdsKeyPart(value);
    // "dictation key: F9", "hot key: Ctrl+Shift+Space".
    if (kind == Kind::Key && shortcutLike(value)) return false;
    if (form == Form::FlagSpace && value.startsWith(u'-')) return false;
    if (form != Form::Quoted && pathLike(value)) return false;
    if (shortNumber(value) && form != Form::Quoted) return kind == Kind::Secret && !(form == Form::Colon && prose);
    if (form == Form::Colon && ordinaryWord(value)) return kind == Kind::Secret && !prose;
    // "token: pyjwt plus ...": a generated value has a key's shape.
    if (form == Form::Colon && kind == Kind::Key && prose) return keyLike(value);
    return true;
}

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    bool quoted = false;
};

// A quoted or bare value at `p`.
Span valueAt(QStringView t, qsizetype p) {
    if (const std::optional<Quote> open = quoteAt(t, p)) {
        const qsizetype start = p + open->length;
        return {start, quotedEnd(t, start, *open), true};
    }
    qsizetype end = p;
    while (end < t.size() && !endsBareValue(t, end)) ++end;
    return {p, end, false};
}

// The value that a pair's name names, after that name's own value ends at
// `from`: a "value" field in the same object, element or YAML item, or an
// element's text (<entry key="password">...</entry>). Looked for within a
// few hundred characters: a pair is written together.
std::optional<Span> pairedValue(QStringView t, qsizetype from) {
    constexpr qsizetype kReach = 256;
    const qsizetype limit = std::min(t.size(), from + kReach);
    bool lineBreak = false;
    for (qsizetype j = from; j < limit; ++j) {
        const QChar c = t[j];
        if (c == u'{' || c == u'}' || c == u'[' || c == u']' || c == u'<') return std::nullopt;
        if (c == u'\n') {
            // YAML: "- name: TOKEN" and "  value: ..." on the next line.
            if (lineBreak) return std::nullopt;
            lineBreak = true;
            continue;
        }
        if (c == u'>') {
            if (j > 0 && t[j - 1] == u'/') return std::nullopt;
            qsizetype end = j + 1;
            while (end < t.size() && end - j <= 4096 && t[end] != u'<' && t[end] != u'\n') ++end;
            if (end == j + 1 || end >= t.size() || t[end] != u'<') return std::nullopt;
            return Span{j + 1, end, false};
        }
        if ((c != u'v' && c != u'V') || (j > 0 && nameCharacter(t[j - 1])) ||
            t.mid(j, 5).compare(u"value", Qt::CaseInsensitive) != 0 || (j + 5 < t.size() && nameCharacter(t[j + 5])))
            continue;
        qsizetype p = j + 5;
        if (const std::optional<Quote> closing = quoteAt(t, p)) p += closing->length;
        p = skipBlanks(t, p, false);
        if (p >= t.size() || (t[p] != u':' && t[p] != u'=')) continue;
        p = skipBlanks(t, p + 1, false);
        if (p >= t.size()) return std::nullopt;
        return valueAt(t, p);
    }
    return std::nullopt;
}

// A YAML value under its name: on the next line ("password:\n  hunter2"),
// or a block scalar ("token: |\n  ...\n"), each of its lines one token.
// `p` is just after the colon and its blanks; the name starts at
// `nameStart`, first on its line. `reached` remembers how far such values
// were read, so that the names inside one are not read again.
std::optional<Span> yamlValueBelow(QStringView t, qsizetype nameStart, qsizetype p, qsizetype& reached) {
    if (nameStart < reached) return std::nullopt;
    qsizetype lineStart = nameStart;
    while (lineStart > 0 && t[lineStart - 1] != u'\n') --lineStart;
    for (qsizetype k = lineStart; k < nameStart; ++k)
        if (t[k] != u' ' && !(t[k] == u'-' && k + 1 < nameStart && t[k + 1] == u' ')) return std::nullopt;
    const qsizetype indent = nameStart - lineStart;
    bool block = false;
    if (p < t.size() && (t[p] == u'|' || t[p] == u'>')) {
        block = true;
        ++p;
        while (p < t.size() && (t[p] == u'+' || t[p] == u'-' || (t[p] >= u'1' && t[p] <= u'9'))) ++p;
        p = skipBlanks(t, p, false);
    }
    if (p < t.size() && t[p] == u'\r') ++p;
    if (p >= t.size() || t[p] != u'\n') return std::nullopt;
    std::optional<Span> value;
    qsizetype line = p + 1;
    for (int lines = 0; line < t.size() && lines < 256; ++lines) {
        qsizetype start = line;
        while (start < t.size() && t[start] == u' ') ++start;
        qsizetype end = start;
        while (end < t.size() && t[end] != u'\n') ++end;
        qsizetype contentEnd = end;
        while (contentEnd > start && (t[contentEnd - 1] == u' ' || t[contentEnd - 1] == u'\r')) --contentEnd;
        if (start == contentEnd && block) {  // a blank line inside a block
            line = end + 1;
            continue;
        }
        if (start - line <= indent || start == contentEnd) break;
        const QStringView content = t.mid(start, contentEnd - start);
        Span token{start, contentEnd, false};
        if (!block && content.size() >= 2 && (content[0] == u'"' || content[0] == u'\'') && content.back() == content[0])
            token = {start + 1, contentEnd - 1, true};
        const QStringView shape = t.mid(token.start, token.end - token.start);
        if (!token.quoted && (shape.contains(u' ') || shape.contains(u'\t') || shape.endsWith(u':') ||
                              literal(u"#-[{&*!|>%@`").contains(shape[0])))
            return std::nullopt;
        value = value ? Span{value->start, token.end, false} : token;
        // A line of the value holds no name of its own.
        reached = std::max(reached, contentEnd);
        line = end + 1;
        if (!block) break;
    }
    return value;
}

}  // namespace

// Every value under a name that says credential, in whichever of its forms,
// becomes kRemoved. One pass: names are found left to right, each value is
// read once (a bare one's end is remembered for the names inside it), and
// a removed value is passed over whole.
QString removed(const QString& text) {
    const QStringView t(text);
    QString out;
    qsizetype copied = 0;
    BareEnds bareEnds;
    TypesetEnds typesetEnds;
    qsizetype yamlReached = 0;
    // Whether the text holds a JSON web key, looked for once and only when
    // one of its members' names comes.
    int webKey = -1;
    auto holdsWebKey = [&] {
        if (webKey < 0) webKey = t.contains(u"\"kty") ? 1 : 0;
        return webKey == 1;
    };
    auto remove = [&](qsizetype start, qsizetype end) {
        out += t.mid(copied, start - copied);
        out += kRemoved;
        copied = end;
    };
    qsizetype i = 0;
    while (i < t.size()) {
        const QChar c = t[i];
        // Escapes and encoded characters are not part of a name, unless they
        // stand for one of its letters.
        if (c == u'\\' && i + 1 < t.size() && !escapedNameCharacterAt(t, i)) {
            const QChar next = t[i + 1];
            if (unicodeEscapeAt(t, i) >= 0)
                i += 6;
            else
                i += literal(u"nrtbf").contains(next) ? 2 : 1;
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
        if (!nameCharacter(c) && !escapedNameCharacterAt(t, i)) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool escapedName = false;
        bool otherScript = false;
        while (i < t.size()) {
            if (nameCharacter(t[i])) {
                otherScript = otherScript || t[i].unicode() >= 0x80;
                ++i;
            } else if (escapedNameCharacterAt(t, i)) {
                escapedName = true;
                i += 6;
            } else {
                break;
            }
        }
        qsizetype nameEnd = i;
        while (nameEnd > start && (t[nameEnd - 1] == u'.' || t[nameEnd - 1] == u'-')) --nameEnd;
        qsizetype nameStart = start;
        while (nameStart < nameEnd && t[nameStart] == u'-') ++nameStart;
        if (nameStart == nameEnd) continue;
        QString decoded;
        if (escapedName) {
            for (qsizetype k = nameStart; k < nameEnd;) {
                const int e = unicodeEscapeAt(t, k);
                decoded += e >= 0 ? QChar(e) : t[k];
                k += e >= 0 ? 6 : 1;
            }
        }
        QStringView name = escapedName ? QStringView(decoded) : t.mid(nameStart, nameEnd - nameStart);
        const QString compatible = otherScript ? compatibilityForm(name) : QString();
        if (!compatible.isEmpty()) name = compatible;
        Kind kind = kindOf(name);
        const QChar before = start > 0 ? t[start - 1] : QChar(u' ');
        // Names that say credential where they stand: a JSON web key's
        // private members, an OAuth code in an address's query.
        bool keyMember = false, queryCode = false;
        if (kind == Kind::None && name.size() <= 4) {
            keyMember = before == u'"' && webKeyMember(name) && holdsWebKey();
            queryCode = name == u"code" && (before == u'?' || before == u'&' || before == u'#' ||
                                            encodedAt(t, start - 3) == '?' || encodedAt(t, start - 3) == '&');
            if (keyMember || queryCode) kind = Kind::Key;
        }
        const bool pairName = namesAValue(name);
        if (kind == Kind::None && !pairName) continue;
        const bool flag = nameStart >= start + 2 && (before.isSpace() || before == u'"' || before == u'\'' || before == u'=');
        const bool element =
            nameStart == start &&
            (before == u'<' || (start >= 4 && t.mid(start - 4, 4).compare(u"&lt;", Qt::CaseInsensitive) == 0) ||
             (before == u':' && namespacedElement(t, start - 1)));

        // The separator: the name's own closing quote, then ":", "=", ":=",
        // "=>", "?=", "<-", their encodings and full-width forms, ">" after
        // an element's name, or blanks alone.
        qsizetype p = nameEnd;
        const std::optional<Quote> nameQuote = quoteAt(t, p, true);
        if (nameQuote) p += nameQuote->length;
        qsizetype afterBlanks = skipBlanks(t, p, false);
        // Markdown's emphasis closed before the separator: "**Password**: ...".
        if (!nameQuote && afterBlanks == p) {
            qsizetype k = p;
            while (k < t.size() && k - p < 3 && t[k] == u'*') ++k;
            if (k > p && k < t.size() && (t[k] == u':' || t[k] == u'=')) afterBlanks = k;
        }
        bool arrow = false;
        Form form = Form::Space;
        bool encoded = false;
        const int decodedSeparator = encodedAt(t, afterBlanks);
        const QChar sign = afterBlanks < t.size() ? t[afterBlanks] : QChar();
        const QChar signAfter = afterBlanks + 1 < t.size() ? t[afterBlanks + 1] : QChar();
        if (element && !nameQuote && afterBlanks == p && p < t.size() &&
            (t[p] == u'>' || t.mid(p, 4).compare(u"&gt;", Qt::CaseInsensitive) == 0)) {
            form = Form::Element;
            p += t[p] == u'>' ? 1 : 4;
        } else if ((sign == u':' && signAfter == u'=') || (sign == u'=' && signAfter == u'>') ||
                   (sign == u'?' && signAfter == u'=')) {
            form = Form::Assigned;
            p = afterBlanks + 2;
        } else if (sign == u'<' && (signAfter == u'-' || (signAfter == u'<' && t.mid(afterBlanks + 2, 1) == u"-"))) {
            // R's "api_key <- ...", "<<-": a value in quotes or of a key's
            // shape, not an expression ("token <- getLine").
            form = Form::Assigned;
            arrow = true;
            p = afterBlanks + (signAfter == u'-' ? 2 : 3);
        } else if ((sign == u'=' && signAfter != u'=') || sign == QChar(0xFF1D)) {
            form = Form::Assigned;
            p = afterBlanks + 1;
        } else if ((sign == u':' && signAfter != u':' && signAfter != u'/') || sign == QChar(0xFF1A)) {
            form = Form::Colon;
            p = afterBlanks + 1;
        } else if (decodedSeparator == '=' || decodedSeparator == ':') {
            form = decodedSeparator == '=' ? Form::Assigned : Form::Colon;
            encoded = true;
            p = afterBlanks + 3;
        } else if (!nameQuote && p < t.size() && (t[p] == u' ' || t[p] == u'\t')) {
            form = flag ? Form::FlagSpace : Form::Space;
            while (p < t.size() && (t[p] == u' ' || t[p] == u'\t')) ++p;
        } else if (kind == Kind::Secret && !nameQuote && p + 1 < t.size() && t[p] == u'(' && quoteAt(t, p + 1)) {
            // SQL's PASSWORD('...').
            form = Form::Colon;
            ++p;
        } else {
            continue;
        }
        if (form != Form::Element && form != Form::Space && form != Form::FlagSpace) {
            p = skipBlanks(t, p, encoded);
            p = afterEmphasis(t, p, nameEnd);
            // SQL's national and escaped strings: N'...', E'...'.
            if (p + 1 < t.size() && (t[p] == u'N' || t[p] == u'E') && t[p + 1] == u'\'') ++p;
            // A value on the next line after a backslash that continues this one.
            if (const qsizetype continued = continuationAt(t, p); continued > p) p = continued;
        }
        // .netrc's "password" after its entry's "machine", "login" or
        // "account": the next word, whatever it is.
        const bool netrc = form == Form::Space && name == u"password" && netrcEntryBefore(t, start);

        // <password value="..."/>, <apiKey value="..." />: the element's value attribute.
        if (element && kind != Kind::None && (form == Form::Space || form == Form::FlagSpace)) {
            if (const std::optional<Span> value = pairedValue(t, p)) {
                const QStringView shown = t.mid(value->start, value->end - value->start);
                if (!shown.isEmpty() && credential(kind == Kind::Header ? Kind::Key : kind, Form::Quoted, shown, false)) {
                    remove(value->start, value->end);
                    i = std::max(i, value->end);
                }
            }
            continue;
        }

        // A header's value runs to its line's end (a Digest's quoted
        // parameters too), or to the quote the header stands in, or to an
        // escape; "cookie=..." is a field like any other.
        const Kind valueKind =
            kind == Kind::Header && (form != Form::Colon || headerInProse(t, p)) ? Kind::Key : kind;

        // The value, quoted or bare; a scheme before a bare one goes with it.
        qsizetype valueStart = p;
        qsizetype valueEnd = p;
        QStringView shape;
        bool schemed = false;
        const bool quotable = form == Form::Assigned || form == Form::Colon || form == Form::FlagSpace ||
                              (form == Form::Space && kind != Kind::None);
        std::optional<Quote> open = quotable ? quoteAt(t, p, true) : std::nullopt;
        // "password 'x'" is SQL's; "unexpected token ')'" is a parser's.
        if (open && form == Form::Space &&
            ((open->writing != Quote::Plain && open->writing != Quote::Typeset) || open->backslashes > 0))
            open.reset();
        qsizetype closing = -1;
        if (open) {
            closing = open->writing == Quote::Typeset ? typesetEnds.at(t, p + open->length, *open)
                                                       : quotedEnd(t, p + open->length, *open);
            if (closing < 0) open.reset();
        }
        bool contracted = false;
        if (open) {
            valueStart = p + open->length;
            valueEnd = closing;
            shape = t.mid(valueStart, valueEnd - valueStart);
            if (form == Form::Space && !passwordWord(name) && !keyLike(shape)) continue;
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
            const bool inQuotes = before == u'"' || before == u'\'';
            while (valueEnd < t.size() && !(inQuotes && t[valueEnd] == before)) {
                const QChar ch = t[valueEnd];
                if (ch == u'\\') {
                    // A shell's line continued: "-H 'Authorization: Bearer \<line break>  token'".
                    const qsizetype continued = continuationAt(t, valueEnd);
                    if (continued < 0) break;
                    valueEnd = continued;
                    continue;
                }
                if (ch == u'\r' || ch == u'\n') {
                    // A header folded onto an indented line after its scheme:
                    // "Authorization: Bearer<CR><LF> token".
                    const qsizetype folded = inQuotes ? -1 : foldedAt(t, valueEnd, nameStart);
                    const QStringView sofar = t.mid(valueStart, valueEnd - valueStart).trimmed();
                    if (folded < 0 || sofar.contains(u' ') || !schemeWord(sofar)) break;
                    valueEnd = folded;
                    continue;
                }
                ++valueEnd;
            }
            while (valueEnd > valueStart && t[valueEnd - 1].isSpace()) --valueEnd;
            shape = t.mid(valueStart, valueEnd - valueStart);
        } else if (form == Form::Colon && !encoded && kind != Kind::None &&
                   (p >= t.size() || t[p] == u'\n' || t[p] == u'\r' || t[p] == u'|' || t[p] == u'>')) {
            const std::optional<Span> below = yamlValueBelow(t, nameStart, p, yamlReached);
            if (!below) continue;
            valueStart = below->start;
            valueEnd = below->end;
            shape = t.mid(valueStart, valueEnd - valueStart);
            if (below->quoted) form = Form::Quoted;
        } else {
            qsizetype bare = p;
            if (form == Form::Assigned || form == Form::Colon) {
                // "Bearer abc", "Basic%20abc", "Authorization=Bot+abc".
                qsizetype w = p;
                while (w < t.size() && w - p <= 20 && asciiLetter(t[w])) ++w;
                const QStringView word = t.mid(p, w - p);
                const bool known = oneOf(word, u"bearer", u"basic", u"token", u"digest");
                const bool anyScheme = kind == Kind::Header && form == Form::Assigned && !word.isEmpty();
                qsizetype after = w;
                if ((known || anyScheme) && w < t.size()) {
                    if (t[w] == u' ' || t[w] == u'\t' || (t[w] == u'+' && form == Form::Assigned))
                        after = skipBlanks(t, w + 1, form == Form::Assigned);
                    else if (encodedAt(t, w) == ' ')
                        after = skipBlanks(t, w + 3, true);
                }
                if (after > w && after < t.size() && !endsBareValue(t, after)) {
                    const qsizetype end = bareEnds.at(t, after);
                    const QStringView token = t.mid(after, end - after);
                    if (known || keyLike(token) || bearerCredential(token) || basicCredential(token)) {
                        bare = after;
                        schemed = true;
                    }
                }
            }
            const qsizetype reference = referenceEnd(t, bare);
            valueEnd = reference > bare ? reference : bareEnds.at(t, bare);
            // "it's", "don't": a word of prose that an apostrophe ends.
            if (contractionAt(t, valueEnd)) contracted = true;
            for (qsizetype k = bare; k < valueEnd && k - bare < 32 && !contracted; ++k)
                if (t[k] == QChar(0x2019) && contractionAt(t, k)) {
                    valueEnd = k;
                    contracted = true;
                }
            // A signature's parameters go together: "t=1492774577,v1=5257...,v0=...".
            if (parameterAt(t, bare))
                while (valueEnd < t.size() && t[valueEnd] == u',' && parameterAt(t, valueEnd + 1))
                    valueEnd = bareEnds.at(t, valueEnd + 1);
            while (valueEnd > bare && t[valueEnd - 1] == u'.') --valueEnd;
            shape = t.mid(bare, valueEnd - bare);
        }
        if (shape.isEmpty()) continue;

        // A pair that names its value: the name's value is a name, and the
        // value goes when that name says credential.
        if (pairName && (form == Form::Quoted || form == Form::Assigned || form == Form::Colon) && shape.size() <= 64 &&
            !(kind == Kind::Key && keyLike(shape)) &&
            std::all_of(shape.begin(), shape.end(), [](QChar ch) { return nameCharacter(ch); })) {
            const qsizetype after = open ? valueEnd + quoteAt(t, valueEnd, true).value_or(Quote{}).length : valueEnd;
            if (const std::optional<Span> value = pairedValue(t, after)) {
                const Kind named = kindOf(shape);
                const QStringView paired = t.mid(value->start, value->end - value->start);
                if (named != Kind::None && !paired.isEmpty() &&
                    credential(named == Kind::Header ? Kind::Key : named, Form::Quoted, paired, false)) {
                    remove(value->start, value->end);
                    i = std::max(i, value->end);
                } else {
                    i = std::max(i, valueEnd);
                }
                continue;
            }
        }
        if (netrc && !open) {
            remove(valueStart, valueEnd);
            i = std::max(i, valueEnd);
            continue;
        }
        if (keyMember && (form != Form::Quoted || !base64UrlKey(shape))) continue;
        if (queryCode && (form != Form::Assigned || !keyLike(shape))) continue;
        if (arrow && !open && !keyLike(shape)) continue;
        if (kind == Kind::None || placeholder(shape)) continue;
        if (!schemed &&
            !credential(valueKind, form, shape, contracted || proseFollows(t, valueEnd), passwordWord(name)))
            continue;
        remove(valueStart, valueEnd);
        i = std::max(i, valueEnd);
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

}  // namespace NamedValues
