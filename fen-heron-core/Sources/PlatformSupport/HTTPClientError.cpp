#include "HTTPClientError.h"

HTTPClientError::HTTPClientError(Kind kind, const QString& detail, const QString& sentence)
    : std::runtime_error(sentence.toStdString()), m_kind(kind), m_detail(detail) {}

HTTPClientError HTTPClientError::requestFailed(const QString& detail) {
    return HTTPClientError(Kind::requestFailed, detail, QStringLiteral("requestFailed: ") + detail);
}

HTTPClientError HTTPClientError::unsupportedPlatform() {
    return HTTPClientError(Kind::unsupportedPlatform, QString(), QStringLiteral("unsupportedPlatform"));
}

HTTPClientError HTTPClientError::invalidURL() {
    return HTTPClientError(Kind::invalidURL, QString(), QStringLiteral("invalidURL"));
}
