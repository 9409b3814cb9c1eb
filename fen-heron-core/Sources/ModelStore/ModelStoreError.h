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
        // The answer's length is not the listing's size: stated so, or more came.
        WrongLength,
        // The transfer stayed below the least rate accepted over its window.
        TooSlow,
        // The disk (or the process's file size limit) has no room for the file.
        DiskFull,
        // The caller asked the download to stop.
        Stopped,
    };

    static ModelStoreError invalidResponse(const QString& text);
    static ModelStoreError unsupportedPlatform(const QString& platform);
    static ModelStoreError localFileMissing(const QString& file);
    static ModelStoreError notInRepo(const QString& file);
    static ModelStoreError integrityCheckFailed(const QString& detail);
    static ModelStoreError io(const QString& text);
    static ModelStoreError invalidSpec();
    // "GET <url>: <why>", the why kept as the payload.
    static ModelStoreError wrongLength(const QString& url, const QString& why);
    static ModelStoreError tooSlow(const QString& url, const QString& why);
    // "cannot write <path>: the disk is full"
    static ModelStoreError diskFull(const QString& path);
    // "<what>: stopped"
    static ModelStoreError stopped(const QString& what);

    Kind kind() const { return m_kind; }
    // The case's own text (empty for invalidSpec).
    QString payload() const { return m_payload; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ModelStoreError(Kind kind, const QString& payload, const QString& sentence);

    Kind m_kind;
    QString m_payload;
};
