#pragma once

#include <QString>

#include <stdexcept>

// The module's failures; what() is the message: a fixed prefix and the detail.
class InferenceError : public std::runtime_error {
public:
    enum class Kind { invalidTensor, sessionUnavailable, runFailed };

    static InferenceError invalidTensor(const QString& detail) { return {Kind::invalidTensor, detail}; }
    static InferenceError sessionUnavailable(const QString& detail) { return {Kind::sessionUnavailable, detail}; }
    static InferenceError runFailed(const QString& detail) { return {Kind::runFailed, detail}; }

    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    InferenceError(Kind kind, const QString& detail);

    Kind m_kind;
    QString m_detail;
};
