#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

// What a cache location holds: the caller's requested files and every file
// placed, as "FHL1" then tab-separated "R" and "F" lines.
struct Manifest {
    struct Entry {
        QString path;
        int64_t size = 0;
        QString sha256;

        bool operator==(const Entry&) const = default;
    };

    QStringList requested;
    QList<Entry> entries;

    QByteArray serialized() const;
    // A whole manifest or nothing; only the shape is checked.
    static std::optional<Manifest> parse(const QByteArray& bytes);

    bool operator==(const Manifest&) const = default;
};
