#include "AppInfo.h"

#include "WireFields.h"

QJsonValue AppInfo::toJson() const { return QJsonObject{{QStringLiteral("id"), id}}; }

AppInfo AppInfo::fromJson(const QJsonValue& value) {
    const QJsonObject o = WireFields::object(value, QStringLiteral("app"));
    return AppInfo{WireFields::requiredString(o, QStringLiteral("id"))};
}
