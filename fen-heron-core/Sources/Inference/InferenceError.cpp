#include "InferenceError.h"

namespace {

QString inferencePrefix(InferenceError::Kind kind) {
    switch (kind) {
    case InferenceError::Kind::invalidTensor:
        return QStringLiteral("Invalid tensor: ");
    case InferenceError::Kind::sessionUnavailable:
        return QStringLiteral("Inference session unavailable: ");
    case InferenceError::Kind::runFailed:
        return QStringLiteral("Inference failed: ");
    }
    return QString();
}

}  // namespace

InferenceError::InferenceError(Kind kind, const QString& detail)
    : std::runtime_error((inferencePrefix(kind) + detail).toStdString()), m_kind(kind), m_detail(detail) {}
