#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

// The error of reading the identifier's model files; what() is one sentence.
class GlosselError : public std::runtime_error {
public:
    enum class Kind { MalformedMetadata, WeightsSizeMismatch, BundledModelMissing };

    static GlosselError malformedMetadata(const QString& detail);
    static GlosselError weightsSizeMismatch(int64_t expected, int64_t actual);
    static GlosselError bundledModelMissing();

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }
    QString detail() const { return m_detail; }
    int64_t expected() const { return m_expected; }
    int64_t actual() const { return m_actual; }

private:
    GlosselError(Kind kind, const QString& sentence);

    Kind m_kind;
    QString m_detail;
    int64_t m_expected = 0;
    int64_t m_actual = 0;
};
