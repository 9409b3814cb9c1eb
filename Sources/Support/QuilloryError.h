#pragma once

#include <QString>
#include <stdexcept>

// Base of the project's error types: what() is the readable sentence that a
// road's edge logs, journals or shows.
class QuilloryError : public std::runtime_error {
public:
    explicit QuilloryError(const QString& sentence) : std::runtime_error(sentence.toStdString()) {}
    QString sentence() const { return QString::fromUtf8(what()); }
};
