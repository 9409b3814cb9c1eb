#include "FrontmatterJson.h"

#include "JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace FrontmatterJson {

std::optional<QMap<QString, QString>> stringObject(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    QMap<QString, QString> out;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

QString compact(const QMap<QString, QString>& object) {
    QJsonObject json;
    for (auto it = object.begin(); it != object.end(); ++it) json.insert(it.key(), it.value());
    return QString::fromUtf8(JsonWriter::compact(json));
}

}  // namespace FrontmatterJson
