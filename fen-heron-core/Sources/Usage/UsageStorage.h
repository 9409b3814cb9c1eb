#pragma once

#include "UsageState.h"

#include <QString>

#include <optional>

// A string-to-string store behind a usage client's memory, with the device
// identifier and the client states built on it. A client's owner serialises
// its calls.
class UsageStorage {
public:
    virtual ~UsageStorage() = default;

    virtual std::optional<QString> get(const QString& key) = 0;
    virtual void set(const QString& key, const QString& value) = 0;

    // The stored device identifier; a new one is made and stored when the
    // store holds none (or an empty one).
    QString persistentDeviceId();
    // The state stored for the scope and device; zeros when missing or malformed.
    UsageState loadState(const QString& scope, const QString& deviceId);
    void saveState(const UsageState& state, const QString& scope, const QString& deviceId);

    static QString deviceIdKey();
    static QString stateKey(const QString& scope, const QString& deviceId);
};
