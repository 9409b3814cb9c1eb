#pragma once

#include <QJsonValue>
#include <QString>

// The reporting package's name and version.
struct SDKInfo {
    QString name;
    QString version;

    bool operator==(const SDKInfo&) const = default;
    QJsonValue toJson() const;
    static SDKInfo fromJson(const QJsonValue& value);
};
