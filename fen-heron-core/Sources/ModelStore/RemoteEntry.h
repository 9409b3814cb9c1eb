#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// One file of a repository revision as the hub lists it.
struct RemoteEntry {
    QString path;
    int64_t size = 0;
    // The large-file object id (the SHA-256 of the bytes), when the hub gives one.
    std::optional<QString> sha256;

    bool operator==(const RemoteEntry&) const = default;
};
