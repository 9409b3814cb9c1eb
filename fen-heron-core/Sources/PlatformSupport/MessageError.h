#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// An error that is nothing but a readable message: what() and
// errorDescription() are exactly that message.
class MessageError : public std::runtime_error {
public:
    explicit MessageError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
    std::optional<QString> errorDescription() const { return message(); }
};
