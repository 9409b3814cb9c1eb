#pragma once

#include "VoiceGallery.h"

#include <QString>

#include <functional>
#include <optional>

// Reads and changes the gallery file. Every change holds one lock from the
// read to the rename: a mutex inside the process and `flock` on
// "<gallery>.lock" beside the file between processes (the rename replaces
// the gallery's inode, so the gallery itself cannot carry the lock). The
// lock is not re-entrant: a mutation must not call `update`.
class VoiceGalleryStore {
public:
    explicit VoiceGalleryStore(QString url, std::optional<QString> journal = std::nullopt)
        : m_url(std::move(url)), m_journal(std::move(journal)) {}

    const QString& url() const { return m_url; }
    const std::optional<QString>& journal() const { return m_journal; }

    // A missing file is an empty gallery; an unreadable file, or one of
    // version 2 or later, is none (journaled as "voice-gallery-unreadable").
    std::optional<VoiceGallery> load() const;

    // True when the file holds what the mutation left: written now, or
    // nothing to write. False when the file could not be read or written;
    // the file on disk then stays as it was. `settled`, when given, runs
    // under the same lock once the file holds what the mutation left.
    bool update(const std::function<void(VoiceGallery&)>& mutation, const std::function<void()>& settled = {}) const;

private:
    QString m_url;
    std::optional<QString> m_journal;
};
