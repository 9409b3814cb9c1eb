#include "IngestEvent.h"

#include "WireFields.h"

QJsonValue IngestEvent::toJson() const {
    QJsonObject o{{QStringLiteral("name"), name}, {QStringLiteral("deviceId"), deviceId}};
    if (callCount)
        o.insert(QStringLiteral("callCount"), qint64(*callCount));
    if (timestamp)
        o.insert(QStringLiteral("timestamp"), *timestamp);
    if (context) {
        QJsonObject c;
        for (auto it = context->cbegin(); it != context->cend(); ++it)
            c.insert(it.key(), it.value());
        o.insert(QStringLiteral("context"), c);
    }
    return o;
}

IngestEvent IngestEvent::fromJson(const QJsonValue& value) {
    const QJsonObject o = WireFields::object(value, QStringLiteral("event"));
    IngestEvent e;
    e.name = WireFields::requiredString(o, QStringLiteral("name"));
    e.deviceId = WireFields::requiredString(o, QStringLiteral("deviceId"));
    e.callCount = WireFields::optionalInt64(o, QStringLiteral("callCount"));
    e.timestamp = WireFields::optionalString(o, QStringLiteral("timestamp"));
    if (!WireFields::isAbsent(o, QStringLiteral("context"))) {
        const QJsonObject c = WireFields::object(o.value(QStringLiteral("context")), QStringLiteral("context"));
        QMap<QString, QString> map;
        for (auto it = c.begin(); it != c.end(); ++it)
            map.insert(it.key(), WireFields::requiredString(c, it.key()));
        e.context = map;
    }
    return e;
}
