#include "AIEngineError.h"

namespace {

QString aiEngineErrorPrefix(AIEngineError::Kind kind) {
    return kind == AIEngineError::Kind::NotConfigured ? QStringLiteral("AI engine not configured: ")
                                                      : QStringLiteral("AI engine returned an unusable response: ");
}

}  // namespace

AIEngineError::AIEngineError(Kind kind, const QString& detail, int status)
    : QuilloryError(aiEngineErrorPrefix(kind) + detail), m_kind(kind), m_detail(detail), m_status(status) {}

AIEngineError AIEngineError::notConfigured(const QString& detail) { return {Kind::NotConfigured, detail}; }

AIEngineError AIEngineError::badResponse(const QString& detail) { return {Kind::BadResponse, detail}; }

AIEngineError AIEngineError::badStatus(int status, const QString& detail) { return {Kind::BadResponse, detail, status}; }
