#include "HTTPClientError.h"

HTTPClientError::HTTPClientError(Kind kind, const QString& detail, const QString& sentence)
    : std::runtime_error(sentence.toStdString()), m_kind(kind), m_detail(detail) {}

HTTPClientError HTTPClientError::requestFailed(const QString& detail) {
    return HTTPClientError(Kind::requestFailed, detail, QStringLiteral("requestFailed: ") + detail);
}

HTTPClientError HTTPClientError::stalled(std::chrono::milliseconds quiet) {
    const QString detail = QStringLiteral("nothing came for %1 s").arg(double(quiet.count()) / 1000.0);
    return HTTPClientError(Kind::stalled, detail, QStringLiteral("stalled: ") + detail);
}

HTTPClientError HTTPClientError::unsupportedPlatform() {
    return HTTPClientError(Kind::unsupportedPlatform, QString(), QStringLiteral("unsupportedPlatform"));
}

HTTPClientError HTTPClientError::invalidURL() {
    return HTTPClientError(Kind::invalidURL, QString(), QStringLiteral("invalidURL"));
}
