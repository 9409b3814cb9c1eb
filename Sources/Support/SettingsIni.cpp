#include "SettingsIni.h"

#include <QDataStream>
#include <QStringList>

namespace SettingsIni {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char16_t u) {
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Letters, digits, "_", "-" and "." as they are; "/" as "\"; the rest as %XX
// or %UXXXX, which the reader turns back into the character.
void appendKey(QStringView key, QByteArray& out) {
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u == '/') {
            out += '\\';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
                   u == '.') {
            out += char(u);
        } else if (u <= 0xFF) {
            out += '%';
            out += kHexDigits[u >> 4];
            out += kHexDigits[u & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(u >> shift) & 0xF];
        }
    }
}

// What the reader's "@" forms give back; every other type as its data stream.
QString valueText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QLatin1StringView(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            text = QStringLiteral("@String(") + text + QLatin1Char(')');
        else if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    default: {
        // Dates keep their time zone in the newer stream, as Qt writes them.
        const bool date = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (date ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) +
               QLatin1StringView(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    }
}

// Escapes, UTF-8, and quotes where the reader would otherwise cut the value
// at ";", "," or "=" or trim its spaces. Byte arrays and data streams go as
// \x escapes above 0x7E, so their bytes come back as they were.
void appendValueText(const QString& text, QByteArray& out) {
    const bool bytes = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("));
    const qsizetype start = out.size();
    bool quoted = false;
    // The reader takes every hex digit after "\x": one that follows is escaped too.
    bool escapeHexDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == ';' || u == ',' || u == '=') quoted = true;
        if (escapeHexDigit && isHexDigit(u)) {
            out += "\\x" + QByteArray::number(u, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (u) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (u <= 0x1F || (bytes && u >= 0x7F)) {
                out += "\\x" + QByteArray::number(u, 16);
                escapeHexDigit = true;
            } else if (u >= 0x80) {
                const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                out += text.mid(i, length).toUtf8();
                i += length - 1;
            } else {
                out += char(u);
            }
        }
    }
    if (quoted || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(const QVariant& value, QByteArray& out) {
    const bool list = value.typeId() == QMetaType::QStringList ||
                      (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        appendValueText(valueText(value), out);
        return;
    }
    const QVariantList items = value.toList();
    // An empty list reads back from "@Invalid()" as an empty list.
    if (items.isEmpty()) out += "@Invalid()";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        appendValueText(valueText(items.at(i)), out);
    }
}

}  // namespace

QByteArray serialised(const QMap<QString, QVariant>& values) {
    // "General" holds the keys outside any group; a group of that name is "%General".
    QMap<QString, QMap<QString, QVariant>> sections;
    QMap<QString, QVariant> general;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        const qsizetype slash = entry.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            general.insert(entry.key(), entry.value());
        else
            sections[entry.key().left(slash)].insert(entry.key().mid(slash + 1), entry.value());
    }
    QByteArray out;
    auto appendSection = [&out](const QByteArray& heading, const QMap<QString, QVariant>& keys) {
        if (!out.isEmpty()) out += '\n';
        out += '[' + heading + "]\n";
        for (auto entry = keys.cbegin(); entry != keys.cend(); ++entry) {
            appendKey(entry.key(), out);
            out += '=';
            appendValue(entry.value(), out);
            out += '\n';
        }
    };
    if (!general.isEmpty()) appendSection("General", general);
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray heading;
        if (section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            heading = '%' + section.key().toLatin1();
        else
            appendKey(section.key(), heading);
        appendSection(heading, section.value());
    }
    return out;
}

}  // namespace SettingsIni
