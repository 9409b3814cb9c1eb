#include "ShownText.h"

#include <QRegularExpression>

namespace ShownText {
namespace {

const QString kRemoved = QStringLiteral("[removed]");

// A value after its name: quoted (plainly or inside escaped JSON) it goes
// whole, spaces and all; bare it runs to the next space, quote, separator or
// bracket. A scheme in front ("Bearer ...") goes with it. Bare words that
// say there is no value, or one already hidden, stay. The escapes inside a
// quoted value are taken without keeping a way back: kept, each would cost
// the matcher stack, and a long enough value would end the match with an
// error, leaving the value and everything after it.
QString valuePattern() {
    return QStringLiteral(R"((?:(?:bearer|basic|token|digest)[ \t]+)?)"
                          R"((?:(\\")([^"\\\r\n]*(?:\\(?!")[^"\\\r\n]*)*+))"
                          R"(|(")([^"\\\r\n]*(?:\\.[^"\\\r\n]*)*+))"
                          R"(|(\\')([^'\\\r\n]*(?:\\(?!')[^'\\\r\n]*)*+))"
                          R"(|(')([^'\\\r\n]*(?:\\.[^'\\\r\n]*)*+))"
                          R"(|()((?!(?:yes|no|true|false|null|none|nil|undefined|required|missing|invalid|expired|)"
                          R"(empty|unset|redacted|\*+)(?![^\s"'\\,;&<>(){}\[\]]))[^\s"'\\,;&<>(){}\[\]]+)))");
}

// The match's text with the value (the first of the quote and value pairs
// that took part, after the groups kept) replaced; the quote stays.
QString keptAndRemoved(const QRegularExpressionMatch& match, int kept) {
    QString out;
    for (int group = 1; group <= kept; ++group) out += match.captured(group);
    for (int pair = kept + 1; pair + 1 <= match.lastCapturedIndex(); pair += 2) {
        if (match.capturedStart(pair + 1) < 0) continue;
        // An empty quoted value hides nothing.
        if (match.capturedLength(pair + 1) == 0) return match.captured(0);
        return out + match.captured(pair) + kRemoved;
    }
    return match.captured(0);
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
    // A password may hold a "/" its writer did not encode: with a ":" the
    // user info runs to the last "@" of the word.
    static const QRegularExpression& userInfo = insensitive(
        QStringLiteral(R"(\b([a-z][a-z0-9+.-]*:(?:\\?/){2})([^\s/?#@:"'<>\\]*:[^\s"'<>]*|[^\s/?#@:"'<>\\]+)@)"));
    // Headers whose whole value is a credential: to the end of the line, or
    // of the quoted string that holds it.
    static const QRegularExpression& header = insensitive(
        QStringLiteral(R"(\b((?:proxy-)?authorization|(?:set-)?cookie)(\\?["']?[ \t]*[:=][ \t]*)(\\?["']?))"
                       R"(([^\r\n"'\\]+))"));
    // A command line's flag and the value after a space ("--token abc"),
    // and a user with a password ("--user name:password").
    static const QRegularExpression& flag = insensitive(
        QStringLiteral(R"(((?<![\w-])--?(?:[a-z0-9]+-){0,4}(?:password|passwd|passphrase|token|secret|auth|)"
                       R"(credentials?|(?:api|access|secret|private)-?key)[ \t]+))") +
        valuePattern());
    static const QRegularExpression& flagUser = insensitive(
        QStringLiteral(R"(((?<![\w-])(?:--(?:proxy-)?user|-u)(?:[ \t]+|=)["']?[^\s:"'@]+:)([^\s"'@]+))"));
    // A field, header or variable named for a credential, with its value:
    // "api_key=", "OPENROUTER_API_KEY=", "client_secret:", "accessToken",
    // "\"password\": \"...\"", "'api_key': '...'", "token%3D...".
    static const QRegularExpression& named = insensitive(
        QStringLiteral(R"(\b((?:[a-z0-9]+[-_.]){0,8}[a-z0-9]*?)"
                       R"((?:api[-_ ]?key|apikey|(?:access|secret|private|client|subscription|signing|master|encryption))"
                       R"([-_ ]?key|token|secret|password|passwd|passphrase|credentials?|signature|auth|session[-_]?id|sessid)))"
                       R"((\\?["']?[ \t]*(?::=|=>|[:=]|%3[ad])[ \t]*))") +
        valuePattern());
    // Short query parameters that carry a key: "?key=", "&sig=".
    static const QRegularExpression& query = insensitive(
        QStringLiteral(R"(((?:[?&;]|\\u0026)(?:key|sig|pass|pwd|auth)=)([^\s&#"'<>\\]+))"));
    // A bearer or basic token on its own: a run with a digit or a sign of
    // an encoding in it, or too long for a word.
    static const QRegularExpression& bearer = insensitive(
        QStringLiteral(R"(\b(bearer|basic)[ \t]+(?:(?=[a-z0-9._~+/=-]*[0-9+/=_~])[a-z0-9._~+/=-]{8,}|)"
                       R"([a-z0-9._~+/=-]{24,}))"));
    // A JSON web token. Its parts may hold "-", so a long run of "eyJ-eyJ-"
    // would be read to its end again from every "eyJ" in it: once the first
    // part has run out without a ".", no start inside that part can end
    // otherwise, and the search goes on after it.
    static const QRegularExpression& webToken =
        lasting(QStringLiteral(R"(\beyJ[\w-]{8,}+(*SKIP)\.[\w-]{8,}+\.[\w-]*)"));
    // The key formats of common services, wherever they stand.
    static const QRegularExpression& serviceKey = lasting(QStringLiteral(
        R"(\b(?:(?:sk|gsk)[-_][A-Za-z0-9_*-]{8,}|hf_[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_\w{20,})"
        R"(|glpat-[\w-]{20,}|(?:AKIA|ASIA)[A-Z0-9]{16}\b|AIza[\w-]{30,}|xox[abposr]-[A-Za-z0-9-]{10,})"
        R"(|npm_[A-Za-z0-9]{30,}))"));

    QString out = replaced(text, privateKey, [](const QRegularExpressionMatch&) { return kRemoved; });
    out = replaced(out, userInfo, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved + u'@'; });
    out = replaced(out, header, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + m.captured(2) + m.captured(3) + kRemoved;
    });
    out = replaced(out, flag, [](const QRegularExpressionMatch& m) { return keptAndRemoved(m, 1); });
    out = replaced(out, flagUser, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved; });
    out = replaced(out, named, [](const QRegularExpressionMatch& m) { return keptAndRemoved(m, 2); });
    out = replaced(out, query, [](const QRegularExpressionMatch& m) { return m.captured(1) + kRemoved; });
    out = replaced(out, bearer, [](const QRegularExpressionMatch& m) { return m.captured(1) + u' ' + kRemoved; });
    out = replaced(out, webToken, [](const QRegularExpressionMatch&) { return kRemoved; });
    return replaced(out, serviceKey, [](const QRegularExpressionMatch&) { return kRemoved; });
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
