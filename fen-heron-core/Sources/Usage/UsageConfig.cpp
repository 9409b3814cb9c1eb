#include "UsageConfig.h"

#include "Environment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <ctime>
#include <sys/time.h>

namespace Usage {

bool usageDisabled(const std::optional<QString>& value) {
    return value && !value->isEmpty() && *value != QLatin1String("0");
}

bool usageDisabled() { return usageDisabled(environmentVariable(QStringLiteral("FHL_USAGE_DISABLED"))); }

std::optional<QString> nonEmptyValue(const std::optional<QString>& value) {
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> hostProvidedAppId() { return nonEmptyValue(environmentVariable(QStringLiteral("FHL_APP_ID"))); }

std::optional<QString> hostProvidedApiKey() {
    return nonEmptyValue(environmentVariable(QStringLiteral("FHL_API_KEY")));
}

std::optional<QString> hostProvidedIngestEndpoint() {
    return nonEmptyValue(environmentVariable(QStringLiteral("FHL_INGEST_ENDPOINT")));
}

std::optional<QString> hostProvidedDeviceId() { return std::nullopt; }

QString defaultAppIdentifier() {
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty())
        return name;
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), -1);
}

int64_t systemNowMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + int64_t(tv.tv_usec) / 1000;
}

QString iso8601(int64_t epochMs) {
    const time_t seconds = time_t(epochMs / 1000);
    const int millis = int(epochMs % 1000);
    tm fields{};
    gmtime_r(&seconds, &fields);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900, fields.tm_mon + 1,
                             fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, millis);
}

QString generateUUID() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += QLatin1Char('-');
        text += QLatin1Char(hex[bytes[i] >> 4]);
        text += QLatin1Char(hex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace Usage
