#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One repository revision and the files a caller needs from it; a request
// ending in "/" stands for every file under that folder.
struct ModelSpec {
    QString repo;
    QString revision;
    QStringList files;
    // Used verbatim instead of the default cache location when set.
    std::optional<QString> cacheDirectory;

    bool operator==(const ModelSpec&) const = default;
};
