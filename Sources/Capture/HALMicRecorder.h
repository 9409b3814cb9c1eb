#pragma once

#include "AudioServer.h"
#include "ChannelWriterSlot.h"
#include "MicCapturing.h"
#include "SerialQueue.h"
#include "Settings.h"
#include "TapError.h"

#include <QJsonObject>

#include <chrono>
#include <memory>
#include <mutex>

// The default microphone recorder: its own record stream on the server's
// default source, in that source's own format. It follows the owner when the
// default input changes (matched on the source's stable name), notes rate
// changes, and watches the stream's frame count for gaps: lost audio is
// filled with up to five seconds of silence so the microphone stays aligned
// with the system channel. Every such event becomes a journal row.
class HALMicRecorder final : public MicCapturing, public std::enable_shared_from_this<HALMicRecorder> {
public:
    enum class FillPolicy { silence, none };

    static std::shared_ptr<HALMicRecorder> make(FillPolicy fill, AudioServer& server = AudioServer::shared());
    ~HALMicRecorder() override;

    static FillPolicy parseFill(const std::optional<QString>& text);
    static FillPolicy currentFill(const Settings& defaults);
    static QString rawValue(FillPolicy fill);
    FillPolicy fill() const { return m_fill; }

    void start(const QString& path) override;
    void stop() override;
    bool everCarriedSignal() const override { return m_slot.everCarriedSignal(); }
    std::optional<SpeechActivityReading> speechActivity() const override { return m_slot.speechActivity(); }
    std::optional<QString> tapFormatDescription() const override;
    std::optional<CaptureWriterStats> lastWriterStats() const override { return m_slot.lastWriterStats(); }
    std::optional<QString> lastFailure() const override { return m_slot.lastFailure(); }

    // Gap bookkeeping, exposed for its tables.
    static std::optional<int64_t> stallFrames(double expectedSampleTime, double sampleTime, uint32_t bufferFrames);
    static int64_t maxFillFrames(double rate);
    static int64_t fillFrames(int64_t gap, FillPolicy policy, int64_t maxFill);
    static QJsonObject stallFields(double seconds, int64_t gapFrames, double rate, FillPolicy policy,
                                   int64_t filledFrames);
    static QJsonObject switchFields(double seconds, const QString& oldDevice, const QString& newDevice,
                                    const QString& format);
    static QJsonObject rateFields(double seconds, std::optional<double> oldRate, std::optional<double> newRate,
                                  const std::optional<QString>& format);
    // The format a source is recorded in: its own, or float when the server's
    // own sample type is one we do not write.
    static std::optional<AudioFormat> inputFormat(const AudioDeviceRecord& source);

    static constexpr int maxRouteAttempts = 20;
    static constexpr std::chrono::milliseconds retryDelay{500};

private:
    HALMicRecorder(FillPolicy fill, AudioServer& server);
    void startOnControl(const QString& path);
    void startIOProc(const AudioFormat& format);
    void stopIOProc();
    void setIOFormat(const AudioFormat& format);
    void handleIO(const void* data, size_t bytes, std::optional<double> sampleTime);
    void report(int64_t gap);
    void handleDefaultInputChange(int attempt);
    void retryDeviceChange(int attempt);
    void handleNominalRateChange();
    void onServerEvent(const AudioServerEvent& event);
    void onStreamFailed(uint64_t generation, const AudioServerError& error);
    double elapsed() const;
    template <typename F> void onControl(F&& work);

    AudioServer& m_server;
    const FillPolicy m_fill;
    SerialQueue m_control{QStringLiteral("com.quillory.mic-hal-control")};
    SerialQueue m_journal{QStringLiteral("com.quillory.mic-hal-journal")};

    // Control queue only.
    uint32_t m_deviceIndex = 0;
    QString m_deviceUID;   // the stable name devices are matched on
    QString m_deviceName;  // display text for the journal
    std::optional<double> m_nominalRate;
    std::unique_ptr<RecordStream> m_stream;
    uint64_t m_streamGeneration = 0;
    std::optional<uint64_t> m_subscription;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_startedAt;

    // The audio thread's own state: changed only while no stream runs.
    AsyncAudioFileWriter* m_ioWriter = nullptr;
    std::optional<AudioFormat> m_ioFormat;
    std::optional<double> m_expectedSampleTime;
    int64_t m_ioMaxFillFrames = 0;

    ChannelWriterSlot m_slot;
    mutable std::mutex m_lock;
    std::optional<QString> m_tapFormatDescription;
};
