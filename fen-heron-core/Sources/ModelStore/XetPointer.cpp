#include "XetPointer.h"

std::optional<XetPointer> XetPointer::from(const std::optional<QString>& xetHash, const std::optional<QString>& link,
                                           const QString& resolveURL) {
    if (!xetHash || !isFileID(*xetHash))
        return std::nullopt;
    std::optional<QString> refresh = link ? authURL(*link) : std::nullopt;
    if (!refresh)
        refresh = readTokenURL(resolveURL);
    if (!refresh)
        return std::nullopt;
    return XetPointer{*xetHash, *refresh};
}

bool XetPointer::isFileID(const QString& hash) {
    if (hash.size() != 64)
        return false;
    for (QChar c : hash) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') ||
                         (u >= u'\uFF10' && u <= u'\uFF19') || (u >= u'\uFF41' && u <= u'\uFF46') ||
                         (u >= u'\uFF21' && u <= u'\uFF26');
        if (!hex)
            return false;
    }
    return true;
}

QStringList XetPointer::sections(const QString& link) {
    QStringList result;
    QString current;
    bool inside = false;
    for (QChar c : link) {
        if (c == QLatin1Char('<'))
            inside = true;
        else if (c == QLatin1Char('>'))
            inside = false;
        if (c == QLatin1Char(',') && !inside) {
            result.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    result.append(current);
    return result;
}

std::optional<QString> XetPointer::authURL(const QString& link) {
    for (const QString& section : sections(link)) {
        const qsizetype open = section.indexOf(QLatin1Char('<'));
        if (open < 0)
            continue;
        const qsizetype close = section.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            continue;
        const QString url = section.mid(open + 1, close - open - 1);
        QString parameters = section.mid(close + 1).toLower();
        parameters.remove(QLatin1Char(' '));
        parameters.remove(QLatin1Char('"'));
        if (parameters.contains(QStringLiteral("rel=xet-auth")) && url.startsWith(QStringLiteral("https://")))
            return url;
    }
    return std::nullopt;
}

std::optional<QString> XetPointer::readTokenURL(const QString& resolveURL) {
    const QStringList pieces = resolveURL.split(QLatin1Char('/'));
    for (qsizetype i = 5; i < pieces.size(); ++i) {
        if (pieces[i] != QStringLiteral("resolve"))
            continue;
        if (i + 1 >= pieces.size())
            return std::nullopt;
        const QString revision = pieces[i + 1];
        const QString base = pieces.mid(0, i - 2).join(QLatin1Char('/'));
        const QString repo = pieces[i - 2] + QLatin1Char('/') + pieces[i - 1];
        if (base.isEmpty() || repo.isEmpty() || revision.isEmpty())
            return std::nullopt;
        return base + QStringLiteral("/api/models/") + repo + QStringLiteral("/xet-read-token/") + revision;
    }
    return std::nullopt;
}
