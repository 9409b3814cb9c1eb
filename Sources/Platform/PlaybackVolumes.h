#pragma once

#include "AudioServer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// Other applications' playback streams and their volumes: what the dictation
// ducker turns down. The audio server keeps a volume we set after we are
// gone, so every lowered volume is also written to a file and handed to a
// guard process that puts it back if this process dies before it does.
class VolumeBackend {
public:
    struct Stream {
        uint32_t index = 0;
        uint8_t channels = 0;
        int percent = 0;
        uint32_t sink = 0;  // the sink it plays into
        bool operator==(const Stream&) const = default;
    };
    virtual ~VolumeBackend() = default;
    virtual std::vector<Stream> streams() = 0;
    // The sinks whose monitor feeds `source` (empty: the default input),
    // directly or through virtual sources made from it: a stream playing
    // into one of them is what that source records.
    virtual std::set<uint32_t> sinksFeeding(const QString& /*source*/) { return {}; }
    virtual void setVolume(const Stream& stream, int percent) = 0;
    // `added` runs, on a thread of the backend's, for each stream opened
    // from now on, until `stopWatching()` returns.
    virtual void watchNewStreams(std::function<void(uint32_t index)> added) = 0;
    virtual void stopWatching() = 0;
    // What is lowered now, for restoring after a crash; empty when nothing is.
    virtual void keepSaved(const std::map<uint32_t, Stream>& saved) = 0;
};

class PulseVolumeBackend final : public VolumeBackend {
public:
    // `guardProgram` empty: only the file keeps the saved volumes.
    explicit PulseVolumeBackend(AudioServer& server = AudioServer::shared(), QString guardProgram = QString());
    ~PulseVolumeBackend() override;

    std::vector<Stream> streams() override;
    std::set<uint32_t> sinksFeeding(const QString& source) override;
    void setVolume(const Stream& stream, int percent) override;
    void watchNewStreams(std::function<void(uint32_t index)> added) override;
    void stopWatching() override;
    void keepSaved(const std::map<uint32_t, Stream>& saved) override;

    // Where the saved volumes live: $XDG_RUNTIME_DIR/quillory/ducked-volumes.
    static QString savedFile();
    // Lines "index channels percent"; unreadable lines are skipped.
    static QByteArray encode(const std::map<uint32_t, Stream>& saved);
    static std::map<uint32_t, Stream> decode(const QByteArray& text);
    // Puts back what a previous run (or the guard's owner) left lowered and
    // removes the file. Streams that have gone are skipped.
    static void restoreLeftovers(AudioServer& server = AudioServer::shared());
    // The guard program installed beside this program, or empty.
    static QString installedGuard();

private:
    struct Guard;
    AudioServer& m_server;
    QString m_guardProgram;
    std::optional<uint64_t> m_token;
    std::unique_ptr<Guard> m_guard;
};
