#include "ShownText.h"

#include "CredentialShapes.h"
#include "NamedValues.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>

using namespace CredentialShapes;

namespace ShownText {
namespace {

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
// still be logged while the process's statics go. Each one's reach is
// bounded, or it takes what it read, so that no start reads the rest of
// the text again.
const QRegularExpression& lasting(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    return *new QRegularExpression(pattern, options);
}

const QRegularExpression& insensitive(const QString& pattern) {
    return lasting(pattern, QRegularExpression::CaseInsensitiveOption);
}

bool asciiWordCharacter(QChar c) { return asciiLetter(c) || asciiDigit(c) || c == u'_'; }

// ---- Addresses ----------------------------------------------------------

// A scheme ends at `colon`: "https", "git+ssh", starting with a letter at a
// word's edge.
bool schemeBefore(QStringView t, qsizetype colon) {
    bool found = false;
    for (qsizetype j = colon; j > 0; --j) {
        const QChar c = t[j - 1];
        if (!(asciiLetter(c) || asciiDigit(c) || c == u'+' || c == u'.' || c == u'-')) break;
        if (asciiLetter(c) && (j == 1 || !asciiWordCharacter(t[j - 2]))) found = true;
    }
    return found;
}

// A user name that is a token ("https://<40 hex>@github.com"), not a
// person's or a service's name ("git", "ann.smith2024").
bool tokenUser(QStringView user) { return user.size() >= 20 && keyLike(user) && letterDigitTurns(user) >= 4; }

// The user and password of an address, also as escaped JSON writes it
// ("https:\/\/user:pw@host"). A password may hold a "/" its writer did not
// encode, so it runs to the last "@" of the word, unless a port comes
// between the ":" and the "/" ("http://127.0.0.1:8080/v1/models/foo@sha256:...").
// A user alone stays ("ssh://git@host"), unless it is a token. Linear: the
// user and the part before a slash of one address hold no other address,
// and the word's end and last "@" are found once for all its addresses.
QString addressCredentialsRemoved(const QString& text) {
    const QStringView t(text);
    const qsizetype n = t.size();
    auto userStop = [](QChar c) { return c.isSpace() || literal(u"/?#@:\"'<>\\").contains(c); };
    auto partStop = [](QChar c) { return c.isSpace() || literal(u"\"'<>/\\").contains(c); };
    auto wordStop = [](QChar c) { return c.isSpace() || literal(u"\"'<>").contains(c); };
    QString out;
    qsizetype copied = 0;
    qsizetype wordEnd = -1, wordLastAt = -1;
    auto remove = [&](qsizetype start, qsizetype end) {
        out += t.mid(copied, start - copied);
        out += kRemoved;
        copied = end;
    };
    for (qsizetype from = 0;;) {
        const qsizetype colon = t.indexOf(u':', from);
        if (colon < 0) break;
        from = colon + 1;
        qsizetype a = colon + 1;
        for (int slashes = 0; slashes < 2; ++slashes) {
            if (a < n && t[a] == u'/') a += 1;
            else if (a + 1 < n && t[a] == u'\\' && t[a + 1] == u'/') a += 2;
            else a = -1;
            if (a < 0) break;
        }
        if (a < 0 || !schemeBefore(t, colon)) continue;
        qsizetype u = a;
        while (u < n && !userStop(t[u])) ++u;
        if (u >= n) continue;
        if (t[u] == u'@') {
            if (tokenUser(t.mid(a, u - a))) remove(a, u);
            from = u + 1;
            continue;
        }
        if (t[u] != u':') continue;
        const qsizetype password = u + 1;
        qsizetype e = password, at = -1;
        for (; e < n && !partStop(t[e]); ++e)
            if (t[e] == u'@') at = e;
        if (at < 0 && e < n && (t[e] == u'/' || (t[e] == u'\\' && e + 1 < n && t[e + 1] == u'/'))) {
            const QStringView part = t.mid(password, e - password);
            const bool port = part.size() < 6 && std::all_of(part.begin(), part.end(), [](QChar c) { return asciiDigit(c); });
            if (!part.isEmpty() && !port) {
                if (e >= wordEnd) {
                    wordEnd = e;
                    wordLastAt = -1;
                    for (; wordEnd < n && !wordStop(t[wordEnd]); ++wordEnd)
                        if (t[wordEnd] == u'@') wordLastAt = wordEnd;
                }
                if (wordLastAt > e) at = wordLastAt;
            }
        }
        if (at < 0) continue;
        remove(a, at);
        from = at + 1;
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

// ---- Password flags of tools --------------------------------------------

// Which part of a flag's value is the password.
enum class Part {
    Whole,
    AfterColon,    // "http -a ann:pw"
    AfterPercent,  // "smbclient -U ann%pw"
    OracleLogin,   // every "user/pw@db" word: "sqlplus scott/tiger@orcl"
};

// A tool whose flag carries a password: "mysql -pX", "sshpass -p X",
// "docker login -p X", "keytool -storepass X". Only these tools: "-p" is a
// port, a path or a patch level to most.
struct PasswordFlag {
    std::initializer_list<QStringView> tools;
    std::initializer_list<QStringView> flags;
    bool attached;  // "-pX", "/p:X", "--user=ann%X"
    bool spaced;    // "-p X"
    bool login;     // only after "login"
    Part part = Part::Whole;
    bool several = false;  // more than one password on one command line
};

const PasswordFlag kPasswordFlags[] = {
    {{u"mysql", u"mysqldump", u"mysqladmin", u"mysqlimport", u"mysqlcheck", u"mysqlshow", u"mysqlsh", u"mariadb",
      u"mariadb-dump", u"mariadb-admin"},
     {u"-p"}, true, false, false},
    {{u"sshpass"}, {u"-p"}, true, true, false},
    {{u"docker", u"podman", u"nerdctl", u"buildah", u"skopeo", u"helm", u"oras", u"crane", u"oc", u"az", u"cf"}, {u"-p"}, true,
     true, true},
    {{u"redis-cli"}, {u"-a"}, false, true, false},
    {{u"ldapsearch", u"ldapadd", u"ldapmodify", u"ldapdelete", u"ldapwhoami", u"ldappasswd", u"ldapcompare",
      u"ldapmodrdn", u"ldapexop"},
     {u"-w"}, true, true, false},
    {{u"sqlcmd", u"bcp", u"ipmitool", u"zip", u"unzip"}, {u"-P"}, false, true, false},
    {{u"7z", u"7za", u"7zr", u"rar", u"unrar"}, {u"-p"}, true, false, false},
    {{u"mongo", u"mongosh", u"mongodump", u"mongorestore", u"mongoexport", u"mongoimport"}, {u"-p"}, true, true, false},
    {{u"keytool"},
     {u"-storepass", u"-keypass", u"-srcstorepass", u"-deststorepass", u"-srckeypass", u"-destkeypass", u"-new"},
     false, true, false, Part::Whole, true},
    {{u"ssh-keygen"}, {u"-N", u"-P"}, true, true, false, Part::Whole, true},
    {{u"smbclient", u"rpcclient", u"smbcacls", u"smbget", u"smbtree", u"smbcquotas", u"net"}, {u"-U", u"--user"}, true, true,
     false, Part::AfterPercent},
    {{u"xfreerdp", u"xfreerdp3", u"wlfreerdp", u"wlfreerdp3", u"sdl-freerdp", u"sdl-freerdp3"}, {u"/p:", u"/gp:"}, true,
     false, false, Part::Whole, true},
    {{u"http", u"https", u"xh", u"xhs"}, {u"-a", u"--auth"}, true, true, false, Part::AfterColon},
    {{u"sqlplus", u"sqlldr", u"expdp", u"impdp", u"rman", u"dgmgrl"}, {}, false, false, false, Part::OracleLogin, true},
};

const PasswordFlag* toolOf(QStringView word) {
    word = word.sliced(word.lastIndexOf(u'/') + 1);
    for (const PasswordFlag& flag : kPasswordFlags)
        for (const QStringView tool : flag.tools)
            if (word == tool) return &flag;
    return nullptr;
}

// A shell word from `p`: quoted, its quotes not part of it, or bare.
struct Word {
    qsizetype start, end, next;
};

// Whether the command ends at i: ";", "|", and "&" alone or doubled (a
// command line printed from its arguments keeps "pw&3" one word).
bool commandEnd(QStringView t, qsizetype i) {
    if (t[i] == u';' || t[i] == u'|') return true;
    if (t[i] != u'&') return false;
    return i + 1 >= t.size() || t[i + 1] == u'&' || t[i + 1].isSpace() || (i > 0 && (t[i - 1] == u'&' || t[i - 1].isSpace()));
}

Word wordAt(QStringView t, qsizetype p) {
    if (p < t.size() && (t[p] == u'\'' || t[p] == u'"')) {
        qsizetype close = p + 1;
        while (close < t.size() && t[close] != t[p] && t[close] != u'\n') ++close;
        if (close < t.size() && t[close] == t[p]) return {p + 1, close, close + 1};
    }
    qsizetype end = p;
    while (end < t.size() && !t[end].isSpace() && !commandEnd(t, end)) ++end;
    return {p, end, end};
}

// Where the password of an Oracle tool's login word starts and ends
// ("scott/tiger@orcl", "userid=scott/tiger"), or an empty span.
std::pair<qsizetype, qsizetype> oracleLogin(QStringView t, const Word& word) {
    qsizetype from = word.start;
    if (t.mid(from, 7).compare(u"userid=", Qt::CaseInsensitive) == 0) from += 7;
    qsizetype slash = from;
    while (slash < word.end && (asciiLetter(t[slash]) || asciiDigit(t[slash]) || literal(u"_$#\"").contains(t[slash]))) ++slash;
    if (slash == from || slash >= word.end || t[slash] != u'/') return {0, 0};
    qsizetype end = slash + 1;
    while (end < word.end && t[end] != u'@') ++end;
    const QStringView secret = t.mid(slash + 1, end - slash - 1);
    if (secret.isEmpty() || secret.startsWith(u'/') || placeholder(secret)) return {0, 0};
    return {slash + 1, end};
}

QString passwordFlagsRemoved(const QString& text) {
    const QStringView t(text);
    QString out;
    qsizetype copied = 0;
    const PasswordFlag* tool = nullptr;
    bool login = false;
    auto remove = [&](qsizetype start, qsizetype end) {
        out += t.mid(copied, start - copied);
        out += kRemoved;
        copied = end;
    };
    for (qsizetype p = 0; p < t.size();) {
        const QChar c = t[p];
        if (c == u'\n' || commandEnd(t, p)) {
            tool = nullptr;
            ++p;
            continue;
        }
        if (c.isSpace()) {
            ++p;
            continue;
        }
        const Word word = wordAt(t, p);
        const QStringView w = t.mid(word.start, word.end - word.start);
        p = std::max(word.next, p + 1);
        if (const PasswordFlag* named = toolOf(w)) {
            tool = named;
            login = false;
            continue;
        }
        if (!tool) continue;
        if (tool->part == Part::OracleLogin) {
            if (const auto [start, end] = oracleLogin(t, word); end > start) remove(start, end);
            continue;
        }
        if (w == u"login") login = true;
        if (tool->login && !login) continue;
        std::optional<Word> value;
        for (const QStringView flag : tool->flags) {
            if (tool->spaced && w == flag) {
                qsizetype next = p;
                while (next < t.size() && (t[next] == u' ' || t[next] == u'\t')) ++next;
                value = wordAt(t, next);
                break;
            }
            if (tool->attached && w.size() > flag.size() && w.startsWith(flag)) {
                qsizetype from = word.start + flag.size();
                // "--user=ann%pw"; "--username" is another flag.
                if (flag.startsWith(u"--") && t[from] != u'=') continue;
                if (flag.startsWith(u"--")) ++from;
                value = wordAt(t, from);
                break;
            }
        }
        if (!value) continue;
        qsizetype start = value->start;
        const QStringView whole = t.mid(start, value->end - start);
        if (whole.isEmpty() || whole.startsWith(u'-')) continue;
        if (tool->part == Part::AfterColon || tool->part == Part::AfterPercent) {
            const qsizetype split = whole.indexOf(tool->part == Part::AfterColon ? u':' : u'%');
            if (split < 0) continue;
            start += split + 1;
        }
        const QStringView secret = t.mid(start, value->end - start);
        if (secret.isEmpty() || placeholder(secret)) continue;
        remove(start, value->end);
        p = std::max(p, value->next);
        if (!tool->several) tool = nullptr;
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

// ---- Private keys -------------------------------------------------------

// base64 of a PEM block ("LS0tLS1CRUdJTi..." is "-----BEGIN"), under any
// name (a kubeconfig's "client-key-data:"): a private key's goes, a
// certificate's stays.
bool base64PrivateKey(QStringView v) {
    const qsizetype head = std::min<qsizetype>(v.size() / 4 * 4, 96);
    const QByteArray decoded = QByteArray::fromBase64(v.first(head).toLatin1());
    return decoded.contains("PRIVATE KEY");
}

// ---- Digest credentials -------------------------------------------------

// "Digest username="ann", realm=..., nonce="...", response="...": the
// response and the nonces it answers go; a challenge without a response
// (WWW-Authenticate) stays.
QString digestParametersRemoved(const QRegularExpressionMatch& m) {
    const QString whole = m.captured(0);
    static const QRegularExpression& parameter =
        insensitive(QStringLiteral(R"re(\b([a-z][a-z0-9_-]{0,30})[ \t]*=[ \t]*(?:"([^"\r\n]{0,1024})"|([^\s,"]{1,1024})))re"));
    bool answered = false;
    for (auto it = parameter.globalMatch(whole); it.hasNext();)
        if (it.next().capturedView(1).compare(u"response", Qt::CaseInsensitive) == 0) answered = true;
    if (!answered) return whole;
    return replaced(whole, parameter, [](const QRegularExpressionMatch& p) {
        const QStringView name = p.capturedView(1);
        const bool secret = name.compare(u"response", Qt::CaseInsensitive) == 0 ||
                            name.compare(u"nonce", Qt::CaseInsensitive) == 0 || name.compare(u"cnonce", Qt::CaseInsensitive) == 0;
        if (!secret) return p.captured(0);
        const int value = p.capturedStart(2) >= 0 ? 2 : 3;
        return p.captured(0).left(p.capturedStart(value) - p.capturedStart(0)) + kRemoved +
               (value == 2 ? QStringLiteral("\"") : QString());
    });
}

// ---- Lines that hold a password in their own place ----------------------

// A field of a .pgpass line: a host, a port, a database, a user, each "*"
// or of its own shape, so that a time, an address or a path with colons is
// no such line.
bool pgpassField(int field, QStringView v) {
    if (v == u"*") return true;
    if (v.isEmpty() || v.size() > 255) return false;
    switch (field) {
    case 0:
        return std::all_of(v.begin(), v.end(), [](QChar c) { return asciiLetter(c) || asciiDigit(c) || literal(u".-_").contains(c); }) &&
               std::any_of(v.begin(), v.end(), [](QChar c) { return asciiLetter(c) || c == u'.'; });
    case 1: return v.size() <= 5 && std::all_of(v.begin(), v.end(), [](QChar c) { return asciiDigit(c); });
    default:
        return (asciiLetter(v[0]) || v[0] == u'_') &&
               std::all_of(v.begin(), v.end(), [](QChar c) { return asciiLetter(c) || asciiDigit(c) || literal(u"_.$@-\\").contains(c); });
    }
}

// "host:port:database:user:password", a line of PostgreSQL's password
// file: the password, the rest of the line, goes.
QString pgpassPasswordsRemoved(const QString& text) {
    const QStringView t(text);
    QString out;
    qsizetype copied = 0;
    for (qsizetype line = 0; line < t.size();) {
        qsizetype lineEnd = t.indexOf(u'\n', line);
        if (lineEnd < 0) lineEnd = t.size();
        qsizetype end = lineEnd;
        if (end > line && t[end - 1] == u'\r') --end;
        qsizetype from = line;
        while (from < end && (t[from] == u' ' || t[from] == u'\t')) ++from;
        // The four fields before the password, each to its unescaped colon.
        int field = 0;
        for (; field < 4; ++field) {
            qsizetype colon = from;
            while (colon < end && t[colon] != u':') colon += t[colon] == u'\\' ? 2 : 1;
            if (colon >= end || !pgpassField(field, t.mid(from, colon - from))) break;
            from = colon + 1;
        }
        if (field == 4 && from < end) {
            bool escapedColons = true;
            for (qsizetype k = from; k < end && escapedColons; k += t[k] == u'\\' ? 2 : 1) escapedColons = t[k] != u':';
            if (escapedColons) {
                out += t.mid(copied, from - copied);
                out += kRemoved;
                copied = end;
            }
        }
        line = lineEnd + 1;
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

// Base64 of SASL's PLAIN answer: a user, a NUL, a password.
bool plainAnswer(QStringView v) {
    if (v.size() < 8 || v.size() > 1024) return false;
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return result && result.decoded.contains('\0');
}

// A quoted string or an atom of a mail server's command at p; its content's
// span and where it ends.
struct Argument {
    qsizetype start = -1, end = -1, next = -1;
    bool quoted = false;
};

Argument argumentAt(QStringView t, qsizetype p, qsizetype lineEnd) {
    if (p < lineEnd && t[p] == u'"') {
        for (qsizetype k = p + 1; k < lineEnd && k - p <= 1024; k += t[k] == u'\\' ? 2 : 1)
            if (t[k] == u'"') return {p + 1, k, k + 1, true};
        return {};
    }
    qsizetype k = p;
    while (k < lineEnd && k - p <= 1024 && t[k] != u' ' && t[k] != u'\t' && t[k] != u'"') ++k;
    if (k == p) return {};
    return {p, k, k, false};
}

// A client's login as a trace of its session shows it: FTP's and POP3's
// "PASS" after a "USER" line or a trace's arrow ("> ", "---> ", "C: "),
// IMAP's "a001 LOGIN user password", SMTP's and IMAP's "AUTH PLAIN ...".
// A test runner's "PASS  src/app.test.js" has neither arrow nor user.
QString protocolLoginsRemoved(const QString& text) {
    const QStringView t(text);
    QString out;
    qsizetype copied = 0;
    auto remove = [&](qsizetype start, qsizetype end) {
        out += t.mid(copied, start - copied);
        out += kRemoved;
        copied = end;
    };
    auto at = [t](qsizetype i, QStringView word) { return t.mid(i, word.size()) == word; };
    bool afterUser = false;
    for (qsizetype line = 0; line < t.size();) {
        qsizetype lineEnd = t.indexOf(u'\n', line);
        if (lineEnd < 0) lineEnd = t.size();
        qsizetype end = lineEnd;
        while (end > line && (t[end - 1] == u'\r' || t[end - 1] == u' ' || t[end - 1] == u'\t')) --end;
        qsizetype p = line;
        while (p < end && (t[p] == u' ' || t[p] == u'\t')) ++p;
        bool traced = false;
        for (const QStringView arrow : {QStringView(u"C: "), QStringView(u"---> "), QStringView(u"--> "), QStringView(u"-> "),
                                        QStringView(u">>> "), QStringView(u"> ")})
            if (at(p, arrow)) {
                traced = true;
                p += arrow.size();
                break;
            }
        const bool user = at(p, u"USER ");
        if (at(p, u"PASS ") && (traced || afterUser)) {
            qsizetype from = p + 5;
            while (from < end && t[from] == u' ') ++from;
            if (from < end && !placeholder(t.mid(from, end - from))) remove(from, end);
        } else if (at(p, u"AUTH PLAIN ")) {
            const Argument answer = argumentAt(t, p + 11, end);
            if (answer.start >= 0 && plainAnswer(t.mid(answer.start, answer.end - answer.start))) remove(answer.start, answer.end);
        } else {
            // A tag, then the command.
            qsizetype tagEnd = p;
            while (tagEnd < end && tagEnd - p < 20 && (asciiLetter(t[tagEnd]) || asciiDigit(t[tagEnd]) || literal(u".*+").contains(t[tagEnd])))
                ++tagEnd;
            const QStringView tag = t.mid(p, tagEnd - p);
            const qsizetype command = tagEnd + 1;
            if (!tag.isEmpty() && tagEnd < end && t[tagEnd] == u' ') {
                if (at(command, u"AUTHENTICATE PLAIN ")) {
                    const Argument answer = argumentAt(t, command + 19, end);
                    if (answer.start >= 0 && plainAnswer(t.mid(answer.start, answer.end - answer.start)))
                        remove(answer.start, answer.end);
                } else if (at(command, u"LOGIN ") || at(command, u"login ")) {
                    const Argument name = argumentAt(t, command + 6, end);
                    const Argument password =
                        name.next >= 0 && name.next < end && t[name.next] == u' ' ? argumentAt(t, name.next + 1, end) : Argument{};
                    const QStringView secret =
                        password.start >= 0 ? t.mid(password.start, password.end - password.start) : QStringView();
                    // "2 login attempts failed": in small letters, only a tag
                    // with a digit and a password no word.
                    const bool small = t[command] == u'l';
                    const bool tagged = std::any_of(tag.begin(), tag.end(), [](QChar c) { return asciiDigit(c); }) || tag == u".";
                    if (password.start >= 0 && password.next == end && !secret.isEmpty() && !placeholder(secret) &&
                        (!small || (tagged && (password.quoted || !ordinaryWord(secret)))))
                        remove(password.start, password.end);
                }
            }
        }
        afterUser = user;
        line = lineEnd + 1;
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

// A token of a Terraform service: fourteen small letters and digits,
// ".atlasv1." and sixty or more of a key's characters.
QString atlasTokensRemoved(const QString& text) {
    const QStringView t(text);
    constexpr QStringView kMiddle = literal(u".atlasv1.");
    auto lowerOrDigit = [](QChar c) { return (c >= u'a' && c <= u'z') || asciiDigit(c); };
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = t.indexOf(kMiddle); at >= 0; at = t.indexOf(kMiddle, at + 1)) {
        const qsizetype start = at - 14;
        if (start < copied || (start > 0 && asciiWordCharacter(t[start - 1])) ||
            !std::all_of(t.begin() + start, t.begin() + at, lowerOrDigit))
            continue;
        qsizetype end = at + kMiddle.size();
        while (end < t.size() && (asciiLetter(t[end]) || asciiDigit(t[end]) || literal(u"_=-").contains(t[end]))) ++end;
        if (end - at - kMiddle.size() < 60) continue;
        out += t.mid(copied, start - copied);
        out += kRemoved;
        copied = end;
    }
    if (copied == 0) return text;
    out += t.mid(copied);
    return out;
}

// ---- What a text holds ---------------------------------------------------

// What a text holds that a step looks for first, found in one pass: a line
// with none of them costs that step nothing.
struct Marks {
    bool armour = false;      // "BEGIN ", "Private-Lines", "LS0tLS1CRUdJTi"
    bool flag = false;        // " -" or a tab and "-"
    bool tool = false;        // a tool whose password needs no "-": "/p:", "sqlplus"
    bool setPassword = false; // "set password", in any case
    bool protocol = false;    // "PASS ", "LOGIN", "login ", "AUTH", "AUTHENTICATE"
    bool webhook = false;     // "hooks.slack.com", "/webhooks/", "IncomingWebhook", "telegram.org/bot"
    bool atlas = false;       // ".atlasv1."
    qsizetype colons = 0;     // a .pgpass line has four
    bool user = false;        // "-u"
    bool identified = false;  // "identified", in any case
    bool scheme = false;      // "bearer" or "basic"
    bool digest = false;
    bool webToken = false;    // "eyJ"
};

bool foldedAt(QStringView t, qsizetype i, QLatin1StringView lower) {
    if (i + lower.size() > t.size()) return false;
    for (qsizetype k = 0; k < lower.size(); ++k)
        if ((t[i + k].unicode() | 0x20) != char16_t(lower[k].unicode())) return false;
    return true;
}

// Whether `text` stands at i; its first character is known to.
bool standsAt(QStringView t, qsizetype i, QStringView text) {
    if (i + text.size() > t.size()) return false;
    for (qsizetype k = 1; k < text.size(); ++k)
        if (t[i + k] != text[k]) return false;
    return true;
}

Marks marksOf(QStringView t) {
    Marks m;
    // Each look is made only when the character after this one fits it.
    auto at = [t](qsizetype i, QStringView text) { return standsAt(t, i, text); };
    auto folded = [t](qsizetype i, const char* lower) { return foldedAt(t, i, QLatin1StringView(lower)); };
    // The characters a look starts at.
    static constexpr auto starts = [] {
        std::array<bool, 128> table{};
        for (const char c : std::string_view("BbPLlA-/:.htsSrIiDde")) table[size_t(c)] = true;
        return table;
    }();
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (c >= 128 || !starts[c]) continue;
        const char16_t next = i + 1 < n ? t[i + 1].unicode() : 0;
        const char16_t nextLower = next | 0x20;
        switch (c) {
        case u'B':
        case u'b':
            m.armour = m.armour || (next == u'E' && t[i] == u'B' && at(i, u"BEGIN "));
            m.scheme = m.scheme || (nextLower == u'e' && folded(i, "bearer")) || (nextLower == u'a' && folded(i, "basic"));
            break;
        case u'P':
            m.armour = m.armour || (next == u'r' && at(i, u"Private-Lines"));
            m.protocol = m.protocol || (next == u'A' && at(i, u"PASS "));
            break;
        case u'L':
            m.armour = m.armour || (next == u'S' && at(i, u"LS0tLS1CRUdJTi"));
            m.protocol = m.protocol || (next == u'O' && at(i, u"LOGIN "));
            break;
        case u'l': m.protocol = m.protocol || (next == u'o' && i > 0 && t[i - 1] == u' ' && at(i, u"login ")); break;
        case u'A': m.protocol = m.protocol || (next == u'U' && at(i, u"AUTH")); break;
        case u'-':
            m.flag = m.flag || (i > 0 && (t[i - 1] == u' ' || t[i - 1] == u'\t'));
            m.user = m.user || next == u'u';
            break;
        case u'/':
            m.tool = m.tool || (next == u'p' && at(i, u"/p:")) || (next == u'g' && at(i, u"/gp:"));
            m.webhook = m.webhook || (next == u'w' && at(i, u"/webhooks/")) || (next == u'I' && at(i, u"/IncomingWebhook/"));
            break;
        case u':': ++m.colons; break;
        case u'.': m.atlas = m.atlas || (next == u'a' && at(i, u".atlasv1.")); break;
        case u'h': m.webhook = m.webhook || (next == u'o' && at(i, u"hooks.slack.com/")); break;
        case u't': m.webhook = m.webhook || (next == u'e' && at(i, u"telegram.org/")); break;
        case u's':
            m.tool = m.tool || (next == u'q' && (at(i, u"sqlplus") || at(i, u"sqlldr")));
            [[fallthrough]];
        case u'S':
            if (!m.setPassword && nextLower == u'e' && folded(i, "set")) {
                qsizetype k = i + 3;
                while (k < n && k - i < 16 && (t[k] == u' ' || t[k] == u'\t')) ++k;
                m.setPassword = k > i + 3 && folded(k, "password");
            }
            break;
        case u'r': m.tool = m.tool || (next == u'm' && at(i, u"rman ")); break;
        case u'I':
        case u'i':
            m.identified = m.identified || (nextLower == u'd' && folded(i, "identified"));
            m.tool = m.tool || (next == u'm' && at(i, u"impdp"));
            break;
        case u'D':
        case u'd':
            m.digest = m.digest || (nextLower == u'i' && folded(i, "digest"));
            m.tool = m.tool || (next == u'g' && at(i, u"dgmgrl"));
            break;
        case u'e':
            m.webToken = m.webToken || (next == u'y' && i + 2 < n && t[i + 2] == u'J');
            m.tool = m.tool || (next == u'x' && at(i, u"expdp"));
            break;
        default: break;
        }
    }
    return m;
}

// Which of the two lists of service key prefixes the text's words start
// with: each list's pattern is only searched then.
struct Prefixed {
    bool earlier = false;  // the formats of serviceKey
    bool later = false;    // the formats of laterServiceKey
};

Prefixed servicePrefixed(QStringView t) {
    static constexpr QStringView prefixes[] = {
        literal(u"sk"),    literal(u"rk"),    literal(u"pk"),     literal(u"gsk"),      literal(u"hf"),
        literal(u"gh"),    literal(u"github"), literal(u"gl"),    literal(u"xox"),    literal(u"xapp"),     literal(u"npm"),
        literal(u"r8"),    literal(u"pplx"),  literal(u"xai"),    literal(u"whsec"),    literal(u"nvapi"),
        literal(u"shp"),   literal(u"do"),    literal(u"ya29"),   literal(u"secret"),   literal(u"lin_api"),
        literal(u"dckr"),  literal(u"sntrys"), literal(u"lsv2"),  literal(u"tvly"),     literal(u"figd"),
        literal(u"ntn"),   literal(u"GOCSPX"), literal(u"hvs"),   literal(u"pypi"),     literal(u"AKIA"),
        literal(u"ASIA"),  literal(u"AIza"),  literal(u"key-"),   literal(u"AGE-"),     literal(u"SG."),
        literal(u"ATATT"), literal(u"dapi")};
    static constexpr QStringView later[] = {
        literal(u"HRKU-"), literal(u"NRAK-"), literal(u"PMAK-"), literal(u"pul-"),  literal(u"pcsk_"),
        literal(u"lin_oauth_"), literal(u"pscale_pw_"), literal(u"sq0csp-"), literal(u"glc_"), literal(u"dp.st."),
        literal(u"oauth:"), literal(u"EAAB"), literal(u"access_token$"), literal(u"fm2_")};
    Prefixed found;
    for (qsizetype i = 0; i + 2 < t.size(); ++i) {
        if (!asciiLetter(t[i]) || (i > 0 && asciiWordCharacter(t[i - 1]))) continue;
        for (const QStringView prefix : prefixes)
            if (prefix[0] == t[i] && standsAt(t, i, prefix)) found.earlier = true;
        for (const QStringView prefix : later)
            if (prefix[0] == t[i] && standsAt(t, i, prefix)) found.later = true;
        if (found.earlier && found.later) break;
        while (i + 1 < t.size() && asciiWordCharacter(t[i + 1])) ++i;
    }
    return found;
}

// ---- Controls -----------------------------------------------------------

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

// The code point at i (a lone surrogate stands for itself) and its length.
std::pair<char32_t, qsizetype> codePointAt(QStringView t, qsizetype i) {
    if (t[i].isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(t[i], t[i + 1]), 2};
    return {t[i].unicode(), 1};
}

QString escapedExcept(QStringView clean, char32_t kept) {
    QString line;
    qsizetype plain = 0;  // the start of the run copied as it is
    for (qsizetype i = 0; i < clean.size();) {
        if (const char16_t u = clean[i].unicode(); u >= 0x20 && u < 0x7f) {
            ++i;
            continue;
        }
        const auto [c, length] = codePointAt(clean, i);
        if (escaped(c) && c != kept) {
            line += clean.mid(plain, i - plain);
            line += escapeOf(c);
            plain = i + length;
        }
        i += length;
    }
    if (plain == 0) return clean.toString();
    line += clean.mid(plain);
    return line;
}

// The most of one log line that is kept: its start, which says what it is,
// and its end, which says how it ended.
constexpr qsizetype kLineHead = 12 * 1024;
constexpr qsizetype kLineTail = 4 * 1024;

// `cut` moved off the middle of a character and of a "[removed]".
qsizetype cutAt(QStringView text, qsizetype cut) {
    if (cut > 0 && cut < text.size() && text[cut].isLowSurrogate()) --cut;
    for (qsizetype open = cut - 1; open >= 0 && cut - open < kRemoved.size(); --open)
        if (text.mid(open, kRemoved.size()) == kRemoved) return open;
    return cut;
}

}  // namespace

QString withoutCredentials(const QString& text) {
    // A private key's block in any armour, to its end or the end of the text.
    static const QRegularExpression& privateKey = lasting(QStringLiteral(
        R"((?:-----|---- )BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?(?:-----| ----)[\s\S]*?)"
        R"((?:(?:-----|---- )END [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?(?:-----| ----)|\z))"));
    // A PuTTY key file's private lines.
    static const QRegularExpression& puttyKey =
        lasting(QStringLiteral(R"((Private-Lines: ?[0-9]{1,5}\r?\n)((?:[A-Za-z0-9+/=]{1,256}(?:\r?\n|\z))++))"));
    // base64 of a PEM block, taken whole.
    static const QRegularExpression& pemBase64 = lasting(QStringLiteral(R"(\bLS0tLS1CRUdJTi[A-Za-z0-9+/]*+=*+)"));
    // SQL's "IDENTIFIED BY '...'", "IDENTIFIED WITH plugin BY ...".
    static const QRegularExpression& identifiedBy = insensitive(QStringLiteral(
        R"(\bidentified(?:[ \t]+with[ \t]+['"]?[\w.-]{1,64}['"]?[ \t]+(?:by|as)|[ \t]+by)[ \t]+(?:password[ \t]+)?)"
        R"(('(?:[^'\\\r\n]|\\.|'')*+'|"(?:[^"\\\r\n]|\\.)*+"|[^\s;'"`]{1,1024}))"));
    // A user with a password on a command line ("--user name:password").
    static const QRegularExpression& flagUser = insensitive(
        QStringLiteral(R"(((?<![\w-])(?:--(?:proxy-)?user|-u)(?:[ \t]+|=)["']?[^\s:"'@]{1,64}:)([^\s"'@]{1,1024}))"));
    // A token after its scheme, where it has that scheme's credential's shape.
    static const QRegularExpression& scheme =
        insensitive(QStringLiteral(R"(\b(bearer|basic)(?:[ \t]*:)?[ \t]+([a-z0-9._~+/-]++=*+))"));
    // A Digest scheme's parameters.
    static const QRegularExpression& digest = insensitive(QStringLiteral(
        R"(\bdigest[ \t]+(?:[a-z][a-z0-9_-]{0,30}[ \t]*=[ \t]*(?:"[^"\r\n]{0,1024}"|[^\s,"]{1,1024})[ \t]*,?[ \t]*){1,32})"));
    // A JSON web token. Its parts may hold "-", so a long run of "eyJ-eyJ-"
    // would be read to its end again from every "eyJ" in it: once the first
    // part has run out without a ".", no start inside that part can end
    // otherwise, and the search goes on after it.
    static const QRegularExpression& webToken =
        lasting(QStringLiteral(R"(\beyJ[\w-]{8,}+(*SKIP)\.[\w-]{8,}+\.[\w-]*)"));
    // The key formats of services, wherever they stand, where the rest has
    // a key's shape ("sk-learn-pipeline" and "hf_transfer" are names), and
    // those whose shape is their own.
    static const QRegularExpression& serviceKey = lasting(QStringLiteral(
        R"(\b(?:sk|rk|pk|gsk|hf|gh[pousr]|github_pat|glpat|glrt|gldt|glsa|xox[abeoprs]|xapp|npm|r8|pplx|xai|whsec|nvapi)"
        R"(|shpat|shpss|shpca|shppa|do[opr]_v1|ya29|secret|lin_api|dckr_pat|lsv2_(?:pt|sk)|tvly|figd|ntn|GOCSPX)"
        R"(|hvs)[-_.]([A-Za-z0-9_-]++))"
        R"(|\bsntrys_[A-Za-z0-9+/=_-]{40,}+)"
        R"(|\bpypi-AgE[A-Za-z0-9_-]{40,}+)"
        R"(|\b(?:AKIA|ASIA)[A-Z0-9]{16}\b|\bAIza[\w-]{35}(?![\w-]))"
        R"(|\bxoxd-[A-Za-z0-9%_+/=-]{20,}+|\bkey-[0-9a-z]{32}\b|\bAGE-SECRET-KEY-1[0-9A-Z]{40,}+)"
        R"(|\bSG\.[\w-]{16,32}\.[\w-]{16,64}|\bATATT[A-Za-z0-9_=-]{40,}+|\bdapi[0-9a-f]{32}\b)"));

    // More of them, searched apart so that a line with none of their
    // prefixes costs the first pattern no more than before.
    static const QRegularExpression& laterServiceKey = lasting(QStringLiteral(
        R"(\b(?:HRKU|NRAK|PMAK|pul|pcsk|pscale_pw|sq0csp|lin_oauth)[-_]([A-Za-z0-9_-]++))"
        R"(|\bglc_[A-Za-z0-9+/]{32,}+={0,2}|\bdp\.st\.(?:[a-z0-9_-]{2,35}\.)?[A-Za-z0-9]{40,44}\b)"
        R"(|\boauth:[a-z0-9]{30}\b|\bEAAB[A-Za-z0-9]{40,}+|\baccess_token\$production\$[0-9a-z]{16}\$[0-9a-f]{32}\b)"
        R"(|\bfm2_[A-Za-z0-9+/]{32,}+=*+(?:,fm2_[A-Za-z0-9+/]{32,}+=*+)*+)"));
    // SQL's "SET PASSWORD [FOR user] = '...' [REPLACE '...']".
    static const QRegularExpression& setPassword = insensitive(QStringLiteral(
        R"(\bset[ \t]+password(?:[ \t]+for[ \t]+(?:'[^'\r\n]{0,128}'|"[^"\r\n]{0,128}"|`[^`\r\n]{0,128}`|[\w.$-]{1,128}))"
        R"((?:@(?:'[^'\r\n]{0,255}'|"[^"\r\n]{0,255}"|`[^`\r\n]{0,255}`|[\w.%$-]{1,255}))?)?[ \t]*=[ \t]*)"
        R"((?:password[ \t]*\([ \t]*)?('(?:[^'\\\r\n]|\\.|'')*+'|"(?:[^"\\\r\n]|\\.)*+"))"
        R"((?:[ \t]+replace[ \t]+('(?:[^'\\\r\n]|\\.|'')*+'|"(?:[^"\\\r\n]|\\.)*+"))?)"));
    // The addresses of chat services' webhooks, which are their own
    // credential, and a bot's token in an address's path.
    static const QRegularExpression& webhook = lasting(QStringLiteral(
        R"(\bhooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/-]{8,512}+))"
        R"(|\b(?:(?:canary|ptb)\.)?discord(?:app)?\.com/api(?:/v[0-9]{1,2})?/webhooks/[0-9]{5,25}/([A-Za-z0-9_-]{20,256}+))"
        R"(|/IncomingWebhook/([A-Za-z0-9@._/-]{8,512}+))"
        R"(|\bapi\.telegram\.org/(?:file/)?bot([0-9]{5,16}:[A-Za-z0-9_-]{30,64}+))"));

    auto all = [](const QRegularExpressionMatch&) { return QString(kRemoved); };
    // The groups a pattern caught, each "[removed]", and the rest as it was.
    auto groups = [](const QRegularExpressionMatch& m) {
        const QString whole = m.captured(0);
        QString shown;
        qsizetype from = 0;
        for (int g = 1; g <= m.lastCapturedIndex(); ++g) {
            if (m.capturedStart(g) < 0) continue;
            const qsizetype start = m.capturedStart(g) - m.capturedStart(0);
            const QStringView group = m.capturedView(g);
            // A quoted group keeps its quotes.
            const bool quoted = group.size() >= 2 && (group.front() == u'\'' || group.front() == u'"') && group.back() == group.front();
            shown += QStringView(whole).mid(from, start - from);
            shown += quoted ? group.front() + kRemoved + group.back() : kRemoved;
            from = start + group.size();
        }
        shown += QStringView(whole).mid(from);
        return shown;
    };
    // Each step only takes out: what a later one looks for was there before.
    const Marks marks = marksOf(text);
    QString out = text;
    if (marks.armour) out = replaced(out, privateKey, all);
    if (marks.armour)
        out = replaced(out, puttyKey, [](const QRegularExpressionMatch& m) {
            const QStringView lines = m.capturedView(2);
            const QString end = lines.endsWith(u"\r\n") ? QStringLiteral("\r\n") : lines.endsWith(u'\n') ? QStringLiteral("\n") : QString();
            return m.captured(1) + kRemoved + end;
        });
    if (marks.armour)
        out = replaced(out, pemBase64, [](const QRegularExpressionMatch& m) {
            return base64PrivateKey(m.capturedView(0)) ? QString(kRemoved) : m.captured(0);
        });
    if (marks.webhook) out = replaced(out, webhook, groups);
    out = addressCredentialsRemoved(out);
    out = NamedValues::removed(out);
    if (marks.flag || marks.tool) out = passwordFlagsRemoved(out);
    if (marks.setPassword) out = replaced(out, setPassword, groups);
    if (marks.colons >= 4) out = pgpassPasswordsRemoved(out);
    if (marks.protocol) out = protocolLoginsRemoved(out);
    if (marks.identified) {
        const QString before = out;
        out = replaced(before, identifiedBy, [&before](const QRegularExpressionMatch& m) {
            const QStringView value = m.capturedView(1);
            const QString head = m.captured(0).left(m.capturedStart(1) - m.capturedStart(0));
            if (value.startsWith(u'\'') || value.startsWith(u'"')) return head + value.front() + kRemoved + value.front();
            // Unquoted, as Oracle's "create user scott identified by tiger;"
            // has it: a statement's end after it, a user or role before it
            // ("identified by GeoIP" is prose, "IDENTIFIED BY RANDOM
            // PASSWORD" says there is none).
            qsizetype after = m.capturedEnd(1);
            while (after < before.size() && (before[after] == u' ' || before[after] == u'\t')) ++after;
            const bool ends = after == before.size() || before[after] == u';' || before[after] == u'\n' || before[after] == u'\r';
            qsizetype lineStart = m.capturedStart(0);
            while (lineStart > 0 && m.capturedStart(0) - lineStart < 256 && before[lineStart - 1] != u'\n') --lineStart;
            const QStringView statement = QStringView(before).mid(lineStart, m.capturedStart(0) - lineStart);
            const bool account = statement.contains(u"user", Qt::CaseInsensitive) || statement.contains(u"role", Qt::CaseInsensitive);
            return !ends || !account || placeholder(value) || value.compare(u"random", Qt::CaseInsensitive) == 0 ? m.captured(0)
                                                                                                                 : head + kRemoved;
        });
    }
    if (marks.user) out = replaced(out, flagUser, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved; });
    if (marks.scheme)
        out = replaced(out, scheme, [](const QRegularExpressionMatch& m) {
            const QStringView token = m.capturedView(2);
            const bool basic = m.capturedView(1).compare(u"basic", Qt::CaseInsensitive) == 0;
            return (basic ? basicCredential(token) : bearerCredential(token))
                       ? m.captured(0).left(m.capturedStart(2) - m.capturedStart(0)) + kRemoved
                       : m.captured(0);
        });
    if (marks.digest) out = replaced(out, digest, digestParametersRemoved);
    if (marks.webToken) out = replaced(out, webToken, all);
    if (marks.atlas) out = atlasTokensRemoved(out);
    const Prefixed prefixed = servicePrefixed(out);
    auto keyShaped = [](const QRegularExpressionMatch& m) {
        return m.capturedStart(1) < 0 || serviceKeyBody(m.capturedView(1)) ? QString(kRemoved) : m.captured(0);
    };
    if (prefixed.earlier) out = replaced(out, serviceKey, keyShaped);
    if (prefixed.later) out = replaced(out, laterServiceKey, keyShaped);
    return out;
}

QString logLine(const QString& text) {
    const QString clean = withoutCredentials(text);
    if (clean.size() <= kLineHead + kLineTail + 1024) return escapedExcept(clean, 0);
    // A line this long is a server's data, not its words: the log keeps
    // what says what it was and how it ended, and the lines before it.
    const QStringView c(clean);
    const qsizetype head = cutAt(c, kLineHead);
    const qsizetype tail = cutAt(c, c.size() - kLineTail);
    return escapedExcept(c.first(head), 0) + QStringLiteral(" [... %1 characters left out ...] ").arg(tail - head) +
           escapedExcept(c.sliced(tail), 0);
}

QString errorLine(const QString& text) { return escapedExcept(withoutCredentials(text), 0); }

QString escapedControls(const QString& clean) { return escapedExcept(clean, 0); }

QString outputLine(const QString& clean) { return escapedExcept(clean, U'\t'); }

QString sentence(const QString& text, qsizetype limit) {
    // Line breaks stay breaks until the credentials are gone: a header's
    // value ends with its line.
    QString kept;
    kept.reserve(text.size());
    const QStringView t(text);
    for (qsizetype i = 0; i < t.size();) {
        const auto [c, length] = codePointAt(t, i);
        switch (QChar::category(c)) {
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: kept.append(QLatin1Char('\n')); break;
        case QChar::Other_Control:
            if (c == '\n' || c == '\t' || c == '\r') kept.append(QChar(char16_t(c)));
            else if (c == 0x85) kept.append(QLatin1Char('\n'));
            break;
        // The direction marks and isolates, zero-width characters, tag
        // characters and the like, and a surrogate without its pair.
        case QChar::Other_Format:
        case QChar::Other_Surrogate: break;
        default: kept.append(t.mid(i, length));
        }
        i += length;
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
