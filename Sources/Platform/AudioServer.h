#pragma once

#include "PcmBuffer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the capture code needs of the audio server, behind an interface so a
// test can stand in a device layer of its own. The real one is the shared
// libpulse connection (`AudioServer::shared()`), which speaks to PulseAudio and
// to PipeWire's pulse server.

struct AudioServerInfo {
    QString defaultSinkName;    // stable names, never display text
    QString defaultSourceName;
    QString serverName;
    QString serverVersion;
};

// One source (input) or sink (output) as the server lists it.
struct AudioDeviceRecord {
    uint32_t index = 0;         // the server's index; changes when the server restarts
    QString name;               // stable name, the one to match devices on
    QString description;        // display text
    AudioFormat format;         // the device's own sample format (invalid when unreadable)
    QString bus;                // "device.bus"
    QString api;                // "device.api"
    QString formFactor;         // "device.form_factor"
    QString deviceClass;        // "device.class"
    QString profileName;        // "device.profile.name"
    bool isMonitor = false;     // a sink's monitor source
    QString masterDevice;       // "device.master_device": what a virtual device is made from
    QString monitorSourceName;  // for a sink: the source that records what it plays
};

// One recording stream of another client (a source output): who records,
// and from which source. Application fields are empty when the client set none.
struct AudioRecordingStream {
    uint32_t index = 0;
    uint32_t sourceIndex = 0;
    QString sourceName;            // empty when the source is not listed
    bool sourceIsMonitor = false;  // it records what a sink plays, not a microphone
    bool corked = false;           // paused: opened but not taking audio now
    std::optional<int32_t> pid;    // "application.process.id"
    QString applicationId;         // "application.id"
    QString portalAppId;           // the Flatpak id a sandboxed client carries
    QString applicationName;       // "application.name"
    QString processBinary;         // "application.process.binary"
    QString mediaName;             // "media.name"
    QString resampleMethod;        // "peaks" for a level meter's stream
};

// One playback stream of a client (a sink input) and its volume.
struct AudioPlaybackStream {
    uint32_t index = 0;
    std::optional<int32_t> pid;  // "application.process.id"
    QString applicationName;
    uint8_t channels = 0;
    int volumePercent = 0;       // the loudest channel, in whole percent of the normal volume
    uint32_t sinkIndex = 0;      // the sink it plays into
};

struct AudioServerEvent {
    enum class Kind {
        Connected,
        Disconnected,
        ServerChanged,  // default devices may have changed
        SourceAdded,
        SourceChanged,
        SourceRemoved,
        SinkAdded,
        SinkChanged,
        SinkRemoved,
        Overload,       // a stream on `deviceName` lost audio (overflow, underflow, hole)
        PlaybackAdded,  // a client opened a playback stream (`index`)
        // What `knownRecordingStreams()` answers has changed (a client's
        // recording stream came, went or changed, or the list was read anew);
        // the change is already there when listeners hear of it.
        RecordingStreamsChanged,
    };
    Kind kind = Kind::ServerChanged;
    uint32_t index = 0;
    QString deviceName;
    bool input = true;
};

struct AudioServerError {
    QString message;
    int code = 0;  // the server library's error code

    // Codes the capture code reports itself.
    static constexpr int noEntity = 5;         // no such device
    static constexpr int connectionRefused = 6;
};

struct RecordStreamOptions {
    QString deviceName;            // empty: the server's default source, followed when it changes
    AudioFormat format;            // interleaved Float32, Int16 or Int32
    uint32_t fragmentFrames = 0;   // 0: the server's choice
    bool followMoves = false;      // allow the server to move the stream to another device
    QString streamName = QStringLiteral("Quillory capture");
};

// Callbacks run on the audio server's thread. They must be quick, must not
// block and must not throw.
struct RecordCallbacks {
    // `sampleTime` counts frames since the stream started, holes included, so
    // a jump shows lost audio.
    std::function<void(const void* data, size_t bytes, std::optional<double> sampleTime)> data;
    std::function<void(const AudioServerError&)> failed;
    std::function<void(const QString& newDevice)> moved;
};

class RecordStream {
public:
    virtual ~RecordStream() = default;
    // Ends the stream; once it returns no callback runs again. Safe to call twice.
    virtual void stop() = 0;
    virtual QString deviceName() const = 0;
};

struct PlayStreamOptions {
    AudioFormat format;         // interleaved Float32, Int16 or Int32
    uint32_t bufferBytes = 0;   // what the server holds ahead of the speakers; 0: its choice
    QString streamName = QStringLiteral("Quillory playback");
};

// Callbacks run on the audio server's thread. They must be quick, must not
// block and must not throw.
struct PlayCallbacks {
    // Copies up to `bytes` (whole frames) of sound to `data`; returns how many
    // it copied. None for now: the stream asks again once `PlayStream::wake`
    // says more is there.
    std::function<size_t(void* data, size_t bytes)> pull;
    // The stream failed or the server went; nothing more is played.
    std::function<void(const AudioServerError&)> failed;
};

class PlayStream {
public:
    virtual ~PlayStream() = default;
    // Ends the stream at once, dropping what the server still holds; once it
    // returns no callback runs again. Safe to call twice.
    virtual void stop() = 0;
    // More sound is there for `pull`: what the server is missing is asked now.
    virtual void wake() = 0;
    // Microseconds of sound the speakers have played (the server's clock,
    // never behind an earlier answer); 0 before it has started.
    virtual int64_t playedUSecs() const = 0;
};

class AudioServer {
public:
    using Listener = std::function<void(const AudioServerEvent&)>;
    virtual ~AudioServer() = default;

    // The process's one connection to the audio server.
    static AudioServer& shared();

    virtual bool isConnected() const = 0;
    // Tries to connect now when no connection is up, and waits for one.
    virtual bool waitUntilConnected(std::chrono::milliseconds timeout) = 0;
    // Absent when the server does not answer.
    virtual std::optional<AudioServerInfo> serverInfo() = 0;
    virtual std::vector<AudioDeviceRecord> sources() = 0;
    virtual std::vector<AudioDeviceRecord> sinks() = 0;
    virtual std::optional<AudioDeviceRecord> source(const QString& name) = 0;
    virtual std::optional<AudioDeviceRecord> sink(const QString& name) = 0;
    // Null with `error` set when the stream cannot be opened.
    virtual std::unique_ptr<RecordStream> record(const RecordStreamOptions& options, RecordCallbacks callbacks,
                                                 AudioServerError* error) = 0;
    // A playback stream into the default output; null with `error` set when it
    // cannot be opened. Sound is asked of `callbacks.pull` once the server is
    // ready for it; a failure after that goes to `callbacks.failed`.
    virtual std::unique_ptr<PlayStream> play(const PlayStreamOptions& /*options*/, PlayCallbacks /*callbacks*/,
                                             AudioServerError* error) {
        if (error) *error = AudioServerError{QStringLiteral("No playback on this audio server"), 0};
        return nullptr;
    }
    // Every client's recording streams, in the server's order; empty when
    // the server does not answer.
    virtual std::vector<AudioRecordingStream> recordingStreams() { return {}; }
    // The same, but nothing when the server did not answer, which is not the
    // same as nobody recording.
    virtual std::optional<std::vector<AudioRecordingStream>> answeredRecordingStreams() { return recordingStreams(); }
    // The same as the connection already knows it, without asking or waiting;
    // nothing when only a question to the server can tell.
    virtual std::optional<std::vector<AudioRecordingStream>> knownRecordingStreams() { return std::nullopt; }
    // Every client's playback streams; empty when the server does not answer.
    virtual std::vector<AudioPlaybackStream> playbackStreams() { return {}; }
    // Sets every channel of a playback stream to `percent` of the normal
    // volume; false when the server refused or did not answer.
    virtual bool setPlaybackVolume(uint32_t /*index*/, uint8_t /*channels*/, int /*percent*/) { return false; }
    // Listeners run one event at a time on the server's event thread (never the
    // audio thread); after `unsubscribe` returns the listener is not called again.
    virtual uint64_t subscribe(Listener listener) = 0;
    virtual void unsubscribe(uint64_t token) = 0;
};
