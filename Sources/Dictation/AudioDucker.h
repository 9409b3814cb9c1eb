#pragma once

#include "PlaybackVolumes.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// The default input's kind: an external wired microphone (USB, FireWire,
// Thunderbolt) hears no speakers, so other audio is left alone.
struct AudioRoute {
    uint32_t inputTransport = 0;
    bool inputIsExternalWired() const;
    bool shouldDuck() const { return !inputIsExternalWired(); }
    // The route now, from the audio server's default input; none when the
    // server does not answer.
    static std::optional<AudioRoute> current(AudioServer& server = AudioServer::shared());
};

// Turns other applications' playback down to 10 % while a dictation records
// and puts it back afterwards. Begin and end calls are counted, so
// overlapping dictations duck once and restore once. A stream at 10 % or
// lower is left alone; a stream opened while ducked is lowered too. A stream
// that plays into the source being recorded (a virtual microphone, a
// loopback of a noise filter) is never lowered: it is the recording.
class AudioDucker {
public:
    static constexpr int duckedPercent = 10;

    AudioDucker(std::shared_ptr<VolumeBackend> backend, std::function<std::optional<AudioRoute>()> probe,
                std::function<bool()> isEnabled);
    ~AudioDucker();
    AudioDucker(const AudioDucker&) = delete;
    AudioDucker& operator=(const AudioDucker&) = delete;

    // The process's ducker over the audio server, restoring what an earlier
    // run left lowered when first made.
    static AudioDucker& shared();
    // "duckAudioWhileRecording": a stored Boolean, else true.
    static bool preferenceEnabled();

    // `recordedSource`: the source the dictation records; empty, the default input.
    void begin(const QString& recordedSource = QString());
    void end();
    void restoreNow();

    int openSessions() const;
    bool isDucked() const;

private:
    void duckLocked();
    void restoreLocked();
    void lowerNew(uint32_t index);

    std::shared_ptr<VolumeBackend> m_backend;
    std::function<std::optional<AudioRoute>()> m_probe;
    std::function<bool()> m_isEnabled;
    mutable std::recursive_mutex m_lock;
    int m_openSessions = 0;
    bool m_ducked = false;
    std::map<uint32_t, VolumeBackend::Stream> m_saved;  // the volumes to put back
    std::set<uint32_t> m_recordedSinks;                 // sinks feeding the recorded source
};
