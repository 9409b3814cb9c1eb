#pragma once

#include "AudioServer.h"
#include "ChannelWriterSlot.h"
#include "MicCapturing.h"
#include "SerialQueue.h"

#include <chrono>
#include <memory>
#include <mutex>

// The alternative microphone recorder: a float stream on whatever the server
// uses as its default source, moved by the server when the default changes.
// A move or a lost stream reinstalls the "tap" (a new stream in the current
// input's format), retrying every 0.5 s while the input has no usable format
// and giving up after 20 attempts.
class MicRecorder final : public MicCapturing, public std::enable_shared_from_this<MicRecorder> {
public:
    enum class RouteChangeAction { reinstall, retry, giveUp };

    static std::shared_ptr<MicRecorder> make(AudioServer& server = AudioServer::shared());
    ~MicRecorder() override;

    void start(const QString& path) override;
    void stop() override;
    bool everCarriedSignal() const override { return m_slot.everCarriedSignal(); }
    std::optional<SpeechActivityReading> speechActivity() const override { return m_slot.speechActivity(); }
    std::optional<QString> tapFormatDescription() const override;
    std::optional<CaptureWriterStats> lastWriterStats() const override { return m_slot.lastWriterStats(); }
    std::optional<QString> lastFailure() const override { return m_slot.lastFailure(); }

    static QString formatDescription(double sampleRate, uint32_t channels);
    static RouteChangeAction routeChangeAction(double sampleRate, uint32_t channels, int attempt, int maxAttempts);

    static constexpr uint32_t tapBufferFrames = 4096;
    static constexpr int maxRouteAttempts = 20;
    static constexpr std::chrono::milliseconds retryDelay{500};

private:
    explicit MicRecorder(AudioServer& server);
    // The default input's current format as the recorder takes it (float);
    // rate and channels 0 when there is none.
    AudioFormat currentInputFormat();
    // Opens the stream; returns the exception it raised, if any.
    std::exception_ptr installTap(const AudioFormat& format);
    void removeTap();
    void reinstallAfterRouteChange(int attempt);
    void handleIO(const void* data, size_t bytes);
    void onServerEvent(const AudioServerEvent& event);
    void scheduleReinstall(uint64_t generation, const QString& why);

    AudioServer& m_server;
    SerialQueue m_control{QStringLiteral("com.quillory.mic-control")};

    // Control queue only (start and stop pass through it too).
    std::unique_ptr<RecordStream> m_stream;
    uint64_t m_streamGeneration = 0;
    std::optional<uint64_t> m_subscription;
    bool m_running = false;

    // The audio thread's view, changed only while no stream runs.
    AsyncAudioFileWriter* m_ioWriter = nullptr;
    AudioFormat m_ioFormat;

    ChannelWriterSlot m_slot;
    mutable std::mutex m_lock;
    std::optional<QString> m_tapFormatDescription;
};
