#include "Manifest.h"

namespace {

const QString manifestHeader = QStringLiteral("FHL1");

std::optional<int64_t> manifestSize(const QString& field) {
    const bool negative = field.startsWith(QLatin1Char('-'));
    const QString digits = (negative || field.startsWith(QLatin1Char('+'))) ? field.mid(1) : field;
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong value = (negative ? QLatin1Char('-') + digits : digits).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return int64_t(value);
}

}  // namespace

QByteArray Manifest::serialized() const {
    QStringList lines{manifestHeader};
    for (const QString& request : requested)
        lines.append(QStringLiteral("R\t") + request);
    for (const Entry& entry : entries)
        lines.append(QStringLiteral("F\t%1\t%2\t%3").arg(entry.path).arg(entry.size).arg(entry.sha256));
    return lines.join(QLatin1Char('\n')).toUtf8();
}

std::optional<Manifest> Manifest::parse(const QByteArray& bytes) {
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (bytes.isEmpty() || lines.first() != manifestHeader)
        return std::nullopt;
    Manifest manifest;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        if (fields.first() == QStringLiteral("R") && fields.size() == 2) {
            manifest.requested.append(fields[1]);
        } else if (fields.first() == QStringLiteral("F") && fields.size() == 4) {
            const auto size = manifestSize(fields[2]);
            if (!size)
                return std::nullopt;
            manifest.entries.append(Entry{fields[1], *size, fields[3]});
        } else {
            return std::nullopt;
        }
    }
    return manifest;
}
