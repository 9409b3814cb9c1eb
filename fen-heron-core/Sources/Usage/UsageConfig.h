#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What every part of usage counting reads: its switches and identity from the
// environment (read on every call, never cached), the wall clock, the wire's
// timestamp text, device identifiers and the module's constants. Each rule on
// a variable is also a pure function of its value.
namespace Usage {

inline constexpr int64_t dayMs = 86'400'000;
inline constexpr int64_t hourMs = 3'600'000;
inline constexpr int64_t webSessionMs = 1'800'000;
inline const QString defaultSDKName = QStringLiteral("fen-heron-core");
inline const QString defaultSDKVersion = QStringLiteral("0.1.0");
inline const QString defaultPlatform = QStringLiteral("server");

// Off when set to anything but "" or "0" (so "false" and " 0" switch it off).
bool usageDisabled();
bool usageDisabled(const std::optional<QString>& value);
// A set, non-empty value; an empty one counts as absent.
std::optional<QString> nonEmptyValue(const std::optional<QString>& value);

std::optional<QString> hostProvidedAppId();           // FHL_APP_ID
std::optional<QString> hostProvidedApiKey();          // FHL_API_KEY
std::optional<QString> hostProvidedIngestEndpoint();  // FHL_INGEST_ENDPOINT
std::optional<QString> hostProvidedDeviceId();        // always absent: the device's stored one is used

// The application name, else the process name.
QString defaultAppIdentifier();

// Milliseconds since 1970 UTC, truncated.
int64_t systemNowMs();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC for a time at or after 1970.
QString iso8601(int64_t epochMs);
// A random RFC 4122 version-4 identifier, lower case, from the system's secure generator.
QString generateUUID();

}  // namespace Usage
