#include "SDKInfo.h"

#include "WireFields.h"

QJsonValue SDKInfo::toJson() const {
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("version"), version}};
}

SDKInfo SDKInfo::fromJson(const QJsonValue& value) {
    const QJsonObject o = WireFields::object(value, QStringLiteral("sdk"));
    return SDKInfo{WireFields::requiredString(o, QStringLiteral("name")),
                   WireFields::requiredString(o, QStringLiteral("version"))};
}
