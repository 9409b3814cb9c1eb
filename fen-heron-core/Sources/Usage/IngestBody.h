#pragma once

#include "AppInfo.h"
#include "IngestEvent.h"
#include "SDKInfo.h"

#include <QList>

// One report as posted to the ingest endpoint.
struct IngestBody {
    QString platform;
    std::optional<QString> key;
    std::optional<AppInfo> app;
    SDKInfo sdk;
    QString sentAt;
    QList<IngestEvent> events;

    bool operator==(const IngestBody&) const = default;
    QJsonValue toJson() const;
    static IngestBody fromJson(const QJsonValue& value);
};
