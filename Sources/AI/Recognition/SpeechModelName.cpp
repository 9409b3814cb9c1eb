#include "SpeechModelName.h"

#include <QHash>

namespace SpeechModelName {

QString of(const QString& tag) {
    static const QHash<QString, QString> names{
        {QStringLiteral("parakeet-tdt-0.6b-v3"), QStringLiteral("Parakeet v3")},
        {QStringLiteral("parakeet-tdt-0.6b-v2"), QStringLiteral("Parakeet v2")},
        {QStringLiteral("parakeet-tdt-0.6b-v2-gated"), QStringLiteral("Parakeet v2 for English")},
        {QStringLiteral("large-v3-v20240930_626MB"), QStringLiteral("Whisper large-v3 turbo")},
        {QStringLiteral("large-v3_947MB"), QStringLiteral("Whisper large-v3")},
    };
    return names.value(tag, QStringLiteral("Whisper ") + tag);
}

}  // namespace SpeechModelName
