#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// One reported event; absent fields are left out of the JSON.
struct IngestEvent {
    QString name;
    QString deviceId;
    std::optional<int64_t> callCount;
    std::optional<QString> timestamp;
    std::optional<QMap<QString, QString>> context;

    bool operator==(const IngestEvent&) const = default;
    QJsonValue toJson() const;
    static IngestEvent fromJson(const QJsonValue& value);
};
