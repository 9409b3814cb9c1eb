#pragma once

#include "AudioServer.h"
#include "PulseSocketWatch.h"
#include "SerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

// The libpulse connection: one threaded main loop and one context for the
// whole process. When the server goes away (a PipeWire restart is common) the
// connection is rebuilt with back-off, and listeners hear Disconnected and then
// Connected, so recorders and watches can re-resolve the default devices.
// Each attempt sets a client up anew (configuration files read, memory pool
// mapped), so a server that stays away is tried less and less often; its
// socket appearing, or a caller waiting for the connection, brings the next
// attempt forward.
class PulseAudioServer final : public AudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer() override;

    bool isConnected() const override { return m_connected.load(); }
    bool waitUntilConnected(std::chrono::milliseconds timeout) override;
    std::optional<AudioServerInfo> serverInfo() override;
    std::vector<AudioDeviceRecord> sources() override;
    std::vector<AudioDeviceRecord> sinks() override;
    std::optional<AudioDeviceRecord> source(const QString& name) override;
    std::optional<AudioDeviceRecord> sink(const QString& name) override;
    std::unique_ptr<RecordStream> record(const RecordStreamOptions& options, RecordCallbacks callbacks,
                                         AudioServerError* error) override;
    std::unique_ptr<PlayStream> play(const PlayStreamOptions& options, PlayCallbacks callbacks,
                                     AudioServerError* error) override;
    std::vector<AudioRecordingStream> recordingStreams() override;
    std::optional<std::vector<AudioRecordingStream>> answeredRecordingStreams() override;
    std::optional<std::vector<AudioRecordingStream>> knownRecordingStreams() override;
    std::vector<AudioPlaybackStream> playbackStreams() override;
    bool setPlaybackVolume(uint32_t index, uint8_t channels, int percent) override;
    uint64_t subscribe(Listener listener) override;
    void unsubscribe(uint64_t token) override;

    // How long sync queries wait for the server.
    static constexpr std::chrono::milliseconds queryTimeout{3000};
    // The pause before the next connection attempt, after `failures` failed ones.
    static std::chrono::milliseconds backoff(int failures);
    // Connection attempts so far, the first one included.
    int attempts() const { return m_attempts.load(); }

    // Used by the connection's own callbacks.
    void publish(const AudioServerEvent& event);
    pa_threaded_mainloop* loop() const { return m_loop; }

private:
    struct ListQuery;
    // What the recording-stream cache keeps of a source.
    struct SourceBrief {
        QString name;
        bool isMonitor = false;
    };
    void connectLocked();
    void scheduleReconnectLocked();
    // The server's socket appeared: try now, and briskly again.
    void reconnectSoonLocked();
    void onContextState();
    void markSettled(bool connected);
    // Right after start-up the first connection may still be on its way.
    bool awaitFirstAttempt();
    std::vector<AudioDeviceRecord> listDevices(bool sources, const QString& name);
    // Nothing when the server did not answer.
    std::optional<std::vector<AudioDeviceRecord>> answeredDevices(bool sources, const QString& name);
    // The cache of other clients' recording streams: filled after each connect
    // and kept current by the server's events, so a poll costs no round trip.
    void fillCacheLocked();
    void cacheListEnded(bool complete);
    void onSourceOutputEventLocked(int what, uint32_t index);
    void onSourceEventLocked(int what, uint32_t index);
    std::vector<AudioRecordingStream> cachedStreamsLocked() const;
    bool streamRecordsFromLocked(uint32_t sourceIndex) const;
    void publishStreamsChanged();
    // The same list asked of the server, while the cache is not yet filled.
    std::optional<std::vector<AudioRecordingStream>> queriedRecordingStreams();
    std::unique_ptr<RecordStream> recordLocked(const RecordStreamOptions& options, RecordCallbacks callbacks,
                                               AudioServerError* error);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    int m_failures = 0;
    std::atomic<int> m_attempts{0};
    std::unique_ptr<PulseSocketWatch> m_socketWatch;
    bool m_shuttingDown = false;
    std::atomic<bool> m_connected{false};
    bool m_settled = false;  // the first connection attempt has ended, either way (m_connectedMutex)
    std::mutex m_connectedMutex;
    std::condition_variable m_connectedWake;

    // Touched on the loop's thread or under its lock only.
    std::map<uint32_t, AudioRecordingStream> m_streamCache;
    std::map<uint32_t, SourceBrief> m_sourceCache;
    int m_cacheListsPending = 0;
    bool m_cacheFailed = false;
    bool m_cacheReady = false;

    SerialQueue m_events{QStringLiteral("com.quillory.audio-server-events")};
    std::recursive_mutex m_listenersMutex;
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_nextToken = 1;
};
