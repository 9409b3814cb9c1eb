#pragma once

#include <QString>

#include <chrono>
#include <stdexcept>

// The failure of an HTTP request; an answer with any status is not one.
// what() names the case and its detail.
class HTTPClientError : public std::runtime_error {
public:
    enum class Kind { requestFailed, stalled, unsupportedPlatform, invalidURL };

    static HTTPClientError requestFailed(const QString& detail);
    // The server took the request, then sent nothing for `quiet`: it was
    // reached, and stopped answering.
    static HTTPClientError stalled(std::chrono::milliseconds quiet);
    static HTTPClientError unsupportedPlatform();
    static HTTPClientError invalidURL();

    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }

private:
    HTTPClientError(Kind kind, const QString& detail, const QString& sentence);

    Kind m_kind;
    QString m_detail;
};
