#pragma once

#include "AsyncAudioFileWriter.h"
#include "AudioServer.h"
#include "ChannelWriterSlot.h"
#include "TapError.h"

#include <memory>
#include <mutex>

// Records the whole system output: the monitor source of the default sink at
// start, in that monitor's own format, into the system channel file. The sink
// keeps playing as before. A later change of the default output does not move
// the capture; the controller's checks notice a system channel that stops.
class SystemAudioTap {
public:
    explicit SystemAudioTap(AudioServer& server = AudioServer::shared());
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Throws TapError or the file's error; a failed start leaves nothing open.
    void start(const QString& path);
    void stop() { teardown(); }

    bool everCarriedSignal() const { return m_slot.everCarriedSignal(); }
    std::optional<SpeechActivityReading> speechActivity() const { return m_slot.speechActivity(); }
    std::optional<CaptureWriterStats> lastWriterStats() const { return m_slot.lastWriterStats(); }
    std::optional<QString> lastFailure() const { return m_slot.lastFailure(); }
    // The monitor source being recorded (its stable name).
    QString monitorSource() const;

private:
    void teardown();
    void handleIO(const void* data, size_t bytes);

    AudioServer& m_server;
    std::unique_ptr<RecordStream> m_stream;
    // The audio thread's view, set before the stream starts.
    AsyncAudioFileWriter* m_ioWriter = nullptr;
    std::optional<AudioFormat> m_ioFormat;

    ChannelWriterSlot m_slot;
    mutable std::mutex m_lock;
    QString m_monitor;
};
