#include "SessionFactory.h"

#include "InferenceError.h"
#include "TrackedSession.h"

std::shared_ptr<InferenceSession> inferenceSession(const QString& modelPath, ComputeUnits computeUnits,
                                                   const std::optional<QString>& functionName, const SDKInfo& sdk) {
    if (modelPath.endsWith(QStringLiteral(".aimodel")))
        throw InferenceError::sessionUnavailable(QStringLiteral("Core AI assets need iOS 27 / macOS 27"));
    return tracked(std::make_shared<CoreMLSession>(modelPath, computeUnits, functionName), sdk);
}

std::shared_ptr<InferenceSession> inferenceSession(const QByteArray&, const SDKInfo&) {
    throw InferenceError::sessionUnavailable(QStringLiteral("in-memory models need LiteRT (Android/Linux)"));
}

std::shared_ptr<InferenceSession> inferenceSession(const StoredModel& stored, const QString& model,
                                                   ComputeUnits computeUnits,
                                                   const std::optional<QString>& functionName, const SDKInfo& sdk) {
    return inferenceSession(stored.path(model), computeUnits, functionName, sdk);
}
