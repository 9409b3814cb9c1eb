#include "UsageStorage.h"

#include "UsageConfig.h"

QString UsageStorage::deviceIdKey() { return QStringLiteral("ai.fenheron.usage.deviceId"); }

QString UsageStorage::stateKey(const QString& scope, const QString& deviceId) {
    return QStringLiteral("ai.fenheron.usage.") + scope + QLatin1Char('.') + deviceId + QStringLiteral(".state");
}

QString UsageStorage::persistentDeviceId() {
    if (const auto stored = get(deviceIdKey()); stored && !stored->isEmpty())
        return *stored;
    const QString made = Usage::generateUUID();
    set(deviceIdKey(), made);
    return made;
}

UsageState UsageStorage::loadState(const QString& scope, const QString& deviceId) {
    const auto text = get(stateKey(scope, deviceId));
    if (!text)
        return {};
    return UsageState::parse(*text).value_or(UsageState{});
}

void UsageStorage::saveState(const UsageState& state, const QString& scope, const QString& deviceId) {
    set(stateKey(scope, deviceId), state.toText());
}
