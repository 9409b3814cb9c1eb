#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A store of secrets keyed by service and account: the desktop's Secret
// Service in the program (SecretServiceStore), an in-memory one in tests.
// A store never falls back to keeping a secret in the clear, and its errors
// never quote a secret.
class SecretStore {
public:
    class Error : public QuilloryError {
    public:
        // `code` is the store's own error number; `message` may be empty.
        Error(int code, const QString& message) : QuilloryError(message), m_code(code), m_message(message) {}
        int code() const { return m_code; }
        const QString& message() const { return m_message; }

    private:
        int m_code;
        QString m_message;
    };

    virtual ~SecretStore() = default;

    // Stores the secret, replacing the account's earlier one. Throws Error.
    virtual void write(const QString& service, const QString& account, const QByteArray& secret) = 0;
    // The account's secret, or nothing when none is stored. Throws Error when
    // the store cannot be asked (missing, locked, not answering).
    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Removes the account's secret; removing a missing one succeeds. Throws Error.
    virtual void remove(const QString& service, const QString& account) = 0;
};
