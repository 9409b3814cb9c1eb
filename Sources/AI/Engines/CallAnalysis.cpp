#include "CallAnalysis.h"

#include "JSONDecodingError.h"

#include <QJsonArray>

namespace {

QString analysisStringField(const QJsonObject& object, const QString& key, const QString& fallback) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return fallback;
    if (!value.isString()) throw JSONDecodingError::typeMismatch(key, QStringLiteral("String"));
    return value.toString();
}

// A list of strings whose null items are dropped; any other item fails.
QStringList analysisStringList(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isArray()) throw JSONDecodingError::typeMismatch(key, QStringLiteral("Array<String?>"));
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isNull()) continue;
        if (!item.isString()) throw JSONDecodingError::typeMismatch(key, QStringLiteral("String"));
        list.append(item.toString());
    }
    return list;
}

// A map of strings whose null values are dropped; absent for a wrong type.
std::optional<QMap<QString, QString>> analysisStringMap(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isNull()) continue;
        if (!it.value().isString()) return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QJsonObject analysisMapJson(const QMap<QString, QString>& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), it.value());
    return object;
}

}  // namespace

Commitment Commitment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) throw JSONDecodingError::typeMismatch(QStringLiteral("commitment"), QStringLiteral("Object"));
    const QJsonObject object = value.toObject();
    auto text = [&object](const char* key) {
        const QJsonValue field = object.value(QLatin1String(key));
        return field.isString() ? field.toString() : QString();
    };
    return {text("speaker"), text("what"), text("quote")};
}

QJsonObject Commitment::toJson() const {
    return {{QStringLiteral("speaker"), speaker}, {QStringLiteral("what"), what}, {QStringLiteral("quote"), quote}};
}

CallAnalysis CallAnalysis::fromJson(const QJsonValue& value) {
    if (!value.isObject()) throw JSONDecodingError::typeMismatch(QStringLiteral("CallAnalysis"), QStringLiteral("Object"));
    const QJsonObject object = value.toObject();
    CallAnalysis analysis;

    const QJsonValue names = object.value(QLatin1String("speaker_names"));
    if (!names.isUndefined() && !names.isNull()) {
        const auto map = analysisStringMap(names);
        if (!map) throw JSONDecodingError::typeMismatch(QStringLiteral("speaker_names"), QStringLiteral("Dictionary<String, String?>"));
        analysis.speaker_names = *map;
    }
    analysis.named_by_quote = analysisStringMap(object.value(QLatin1String("named_by_quote")));
    analysis.participants = analysisStringList(object, QStringLiteral("participants"));
    analysis.title = analysisStringField(object, QStringLiteral("title"), QString());
    analysis.summary = analysisStringField(object, QStringLiteral("summary"), QString());
    analysis.topics = analysisStringList(object, QStringLiteral("topics"));
    const QJsonValue project = object.value(QLatin1String("project"));
    if (!project.isUndefined() && !project.isNull()) {
        if (!project.isString()) throw JSONDecodingError::typeMismatch(QStringLiteral("project"), QStringLiteral("String"));
        analysis.project = project.toString();
    }
    analysis.kind = analysisStringField(object, QStringLiteral("kind"), QStringLiteral("other"));

    const QJsonValue evidence = object.value(QLatin1String("summary_evidence"));
    if (evidence.isArray()) {
        std::vector<std::optional<QString>> entries;
        bool wellTyped = true;
        for (const QJsonValue& item : evidence.toArray()) {
            if (item.isNull()) {
                entries.emplace_back();
            } else if (item.isString()) {
                entries.emplace_back(item.toString());
            } else {
                wellTyped = false;
                break;
            }
        }
        if (wellTyped) analysis.summary_evidence = std::move(entries);
    }

    const QJsonValue commitments = object.value(QLatin1String("commitments"));
    if (commitments.isArray()) {
        std::vector<Commitment> list;
        bool wellTyped = true;
        for (const QJsonValue& item : commitments.toArray()) {
            if (item.isNull()) continue;
            if (!item.isObject()) {
                wellTyped = false;
                break;
            }
            list.push_back(Commitment::fromJson(item));
        }
        if (wellTyped) analysis.commitments = std::move(list);
    }
    return analysis;
}

QJsonObject CallAnalysis::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("speaker_names"), analysisMapJson(speaker_names));
    if (named_by_quote) object.insert(QStringLiteral("named_by_quote"), analysisMapJson(*named_by_quote));
    object.insert(QStringLiteral("participants"), QJsonArray::fromStringList(participants));
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("summary"), summary);
    object.insert(QStringLiteral("topics"), QJsonArray::fromStringList(topics));
    if (project) object.insert(QStringLiteral("project"), *project);
    object.insert(QStringLiteral("kind"), kind);
    if (summary_evidence) {
        QJsonArray entries;
        for (const auto& entry : *summary_evidence) entries.append(entry ? QJsonValue(*entry) : QJsonValue());
        object.insert(QStringLiteral("summary_evidence"), entries);
    }
    if (commitments) {
        QJsonArray list;
        for (const Commitment& commitment : *commitments) list.append(commitment.toJson());
        object.insert(QStringLiteral("commitments"), list);
    }
    return object;
}
