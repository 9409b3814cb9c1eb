#pragma once

#include <QJsonValue>
#include <QString>

// The reporting application.
struct AppInfo {
    QString id;

    bool operator==(const AppInfo&) const = default;
    QJsonValue toJson() const;
    static AppInfo fromJson(const QJsonValue& value);
};
