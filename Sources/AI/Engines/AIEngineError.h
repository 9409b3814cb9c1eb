#pragma once

#include "QuilloryError.h"

#include <QString>

// The shared error of the language-model engines and of the speech stages:
// a model that cannot be reached or is not set up, or a reply that cannot be
// used. what() is the prefix followed directly by the detail.
class AIEngineError : public QuilloryError {
public:
    enum class Kind { NotConfigured, BadResponse };

    // "AI engine not configured: " + detail
    static AIEngineError notConfigured(const QString& detail);
    // "AI engine returned an unusable response: " + detail
    static AIEngineError badResponse(const QString& detail);
    // The same, for an answer with an HTTP error status.
    static AIEngineError badStatus(int status, const QString& detail);

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    // The answer's HTTP status for badStatus, else 0.
    int status() const { return m_status; }

private:
    AIEngineError(Kind kind, const QString& detail, int status = 0);
    Kind m_kind;
    QString m_detail;
    int m_status;
};
