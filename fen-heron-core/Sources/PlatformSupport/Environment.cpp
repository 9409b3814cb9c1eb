#include "Environment.h"

std::optional<QString> environmentVariable(const QString& name) {
    const QByteArray key = name.toUtf8();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return QString::fromUtf8(qgetenv(key.constData()));
}
