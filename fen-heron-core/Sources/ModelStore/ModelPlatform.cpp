#include "ModelPlatform.h"

#include "HostPlatform.h"

#include <QStringList>

namespace ModelPlatforms {

QString rawValue(ModelPlatform platform) {
    switch (platform) {
    case ModelPlatform::apple:
        return QStringLiteral("apple");
    case ModelPlatform::android:
        return QStringLiteral("android");
    case ModelPlatform::linux:
        return QStringLiteral("linux");
    case ModelPlatform::windows:
        return QStringLiteral("windows");
    case ModelPlatform::web:
        return QStringLiteral("web");
    }
    return QString();
}

std::optional<ModelPlatform> fromRawValue(const QString& text) {
    for (ModelPlatform platform : all)
        if (rawValue(platform) == text)
            return platform;
    return std::nullopt;
}

ModelPlatform current() {
    return HostPlatform::current() == HostPlatform::System::macOS ? ModelPlatform::apple : ModelPlatform::linux;
}

}  // namespace ModelPlatforms

namespace ModelRuntimes {

QString rawValue(ModelRuntime runtime) {
    switch (runtime) {
    case ModelRuntime::coreML:
        return QStringLiteral("coreml");
    case ModelRuntime::coreAI:
        return QStringLiteral("coreai");
    case ModelRuntime::liteRT:
        return QStringLiteral("litert");
    }
    return QString();
}

std::optional<ModelRuntime> fromRawValue(const QString& text) {
    for (ModelRuntime runtime : all)
        if (rawValue(runtime) == text)
            return runtime;
    return std::nullopt;
}

std::optional<ModelRuntime> inferred(const QString& path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = pieces.isEmpty() ? path : pieces.last();
    if (last.endsWith(QStringLiteral(".aimodel")))
        return ModelRuntime::coreAI;
    if (last.endsWith(QStringLiteral(".mlmodelc")) || last.endsWith(QStringLiteral(".mlpackage")))
        return ModelRuntime::coreML;
    if (last.endsWith(QStringLiteral(".tflite")))
        return ModelRuntime::liteRT;
    return std::nullopt;
}

}  // namespace ModelRuntimes
