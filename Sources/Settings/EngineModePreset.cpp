#include "EngineModePreset.h"

QList<QPair<QString, QString>> EngineModePreset::byDefaultsKey() const {
    return {{QStringLiteral("dictationASR"), dictationASR},
            {QStringLiteral("callASR"), callASR},
            {QStringLiteral("analysisEngine"), analysis},
            {QStringLiteral("cleanupEngine"), cleanup}};
}
