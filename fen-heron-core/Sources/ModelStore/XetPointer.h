#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The hub's hint that a file lives in Xet storage: the file's id and where a
// read token for it can be asked for. The store itself never follows it.
struct XetPointer {
    QString fileID;
    QString refreshURL;

    // From a file's Xet hash, the answer's Link header and the file's resolve URL.
    static std::optional<XetPointer> from(const std::optional<QString>& xetHash, const std::optional<QString>& link,
                                          const QString& resolveURL);

    static bool isFileID(const QString& hash);
    // Comma-separated links, commas inside angle brackets kept.
    static QStringList sections(const QString& link);
    static std::optional<QString> authURL(const QString& link);
    static std::optional<QString> readTokenURL(const QString& resolveURL);

    bool operator==(const XetPointer&) const = default;
};
