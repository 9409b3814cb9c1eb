#pragma once

#include <QString>

#include <stdexcept>

// Every failure the model store, its transports and file systems detect
// themselves; what() is the one sentence a caller shows.
class ModelStoreError : public std::runtime_error {
public:
    enum class Kind {
        InvalidResponse,
        UnsupportedPlatform,
        LocalFileMissing,
        NotInRepo,
        IntegrityCheckFailed,
        Io,
        InvalidSpec,
    };

    static ModelStoreError invalidResponse(const QString& text);
    static ModelStoreError unsupportedPlatform(const QString& platform);
    static ModelStoreError localFileMissing(const QString& file);
    static ModelStoreError notInRepo(const QString& file);
    static ModelStoreError integrityCheckFailed(const QString& detail);
    static ModelStoreError io(const QString& text);
    static ModelStoreError invalidSpec();

    Kind kind() const { return m_kind; }
    // The case's own text (empty for invalidSpec).
    QString payload() const { return m_payload; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ModelStoreError(Kind kind, const QString& payload, const QString& sentence);

    Kind m_kind;
    QString m_payload;
};
