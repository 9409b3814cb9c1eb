#include "IngestBody.h"

#include "WireFields.h"

#include <QJsonArray>

QJsonValue IngestBody::toJson() const {
    QJsonArray list;
    for (const IngestEvent& e : events)
        list.append(e.toJson());
    QJsonObject o{{QStringLiteral("platform"), platform},
                  {QStringLiteral("sdk"), sdk.toJson()},
                  {QStringLiteral("sentAt"), sentAt},
                  {QStringLiteral("events"), list}};
    if (key)
        o.insert(QStringLiteral("key"), *key);
    if (app)
        o.insert(QStringLiteral("app"), app->toJson());
    return o;
}

IngestBody IngestBody::fromJson(const QJsonValue& value) {
    const QJsonObject o = WireFields::object(value, QStringLiteral("body"));
    IngestBody b;
    b.platform = WireFields::requiredString(o, QStringLiteral("platform"));
    b.key = WireFields::optionalString(o, QStringLiteral("key"));
    if (!WireFields::isAbsent(o, QStringLiteral("app")))
        b.app = AppInfo::fromJson(o.value(QStringLiteral("app")));
    if (!o.contains(QStringLiteral("sdk")))
        throw JSONDecodingError::keyNotFound(QStringLiteral("sdk"));
    b.sdk = SDKInfo::fromJson(o.value(QStringLiteral("sdk")));
    b.sentAt = WireFields::requiredString(o, QStringLiteral("sentAt"));
    if (!o.contains(QStringLiteral("events")))
        throw JSONDecodingError::keyNotFound(QStringLiteral("events"));
    if (!o.value(QStringLiteral("events")).isArray())
        throw JSONDecodingError::typeMismatch(QStringLiteral("events"), QStringLiteral("array"));
    for (const QJsonValue& e : o.value(QStringLiteral("events")).toArray())
        b.events.append(IngestEvent::fromJson(e));
    return b;
}
