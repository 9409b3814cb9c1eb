#include "CloudProvider.h"

#include "RawValue.h"

QString CloudProvider::rawValue(Value provider) {
    return provider == ElevenLabs ? QStringLiteral("elevenlabs") : QStringLiteral("openrouter");
}

std::optional<CloudProvider::Value> CloudProvider::fromRawValue(const QString& text) {
    return caseWithRawValue(all, &CloudProvider::rawValue, text);
}
