#pragma once

#include <QString>

#include <stdexcept>

// Why a JSON text could not be read into a value: a syntax error, a missing
// key or a value of the wrong type. what() is one readable line.
class JSONDecodingError : public std::runtime_error {
public:
    explicit JSONDecodingError(const QString& description) : std::runtime_error(description.toStdString()) {}
    QString description() const { return QString::fromUtf8(what()); }

    static JSONDecodingError keyNotFound(const QString& key);
    static JSONDecodingError typeMismatch(const QString& key, const QString& expected);
};
