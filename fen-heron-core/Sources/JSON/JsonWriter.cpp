#include "JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace JsonWriter {
namespace {

void writeString(QByteArray& out, const QString& text, bool escapeSlash) {
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '/':
            out.append(escapeSlash ? "\\/" : "/");
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out.append(buf);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

void indent(QByteArray& out, int level) {
    out.append('\n');
    out.append(QByteArray(level * 2, ' '));
}

void writeValue(QByteArray& out, const QJsonValue& value, Style style, int level) {
    const bool pretty = style == Style::Pretty;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        if (value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger()) &&
            std::abs(value.toDouble()) < 9.007199254740992e15) {
            out.append(QByteArray::number(value.toInteger()));
        } else {
            out.append(number(value.toDouble()));
        }
        break;
    case QJsonValue::String:
        writeString(out, value.toString(), !pretty);
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            break;
        }
        out.append('[');
        bool first = true;
        for (const QJsonValue& item : array) {
            if (!first) out.append(',');
            first = false;
            if (pretty) indent(out, level + 1);
            writeValue(out, item, style, level + 1);
        }
        if (pretty) indent(out, level);
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out.append("{}");
            break;
        }
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());  // QString compares by UTF-16 code unit
        out.append('{');
        bool first = true;
        for (const QString& key : keys) {
            if (!first) out.append(',');
            first = false;
            if (pretty) indent(out, level + 1);
            writeString(out, key, !pretty);
            out.append(pretty ? " : " : ":");
            writeValue(out, object.value(key), style, level + 1);
        }
        if (pretty) indent(out, level);
        out.append('}');
        break;
    }
    }
}

}  // namespace

QByteArray number(double value) {
    if (!std::isfinite(value)) return QByteArrayLiteral("null");
    if (value == std::trunc(value) && std::abs(value) < 1e15) {
        return QByteArray::number(static_cast<qint64>(value));
    }
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return QByteArray(buf, static_cast<int>(result.ptr - buf));
}

QByteArray write(const QJsonValue& value, Style style) {
    QByteArray out;
    writeValue(out, value, style, 0);
    return out;
}

}  // namespace JsonWriter
