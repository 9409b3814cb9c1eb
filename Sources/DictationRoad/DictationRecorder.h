#pragma once

#include "AudioServer.h"
#include "QuilloryError.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the dictation controller needs of a recorder.
class DictationRecording {
public:
    virtual ~DictationRecording() = default;
    // Throws when recording cannot start.
    virtual void start() = 0;
    // Stops and returns every sample since `start()`: 16 kHz mono float.
    virtual std::vector<float> finish() = 0;
    // The peak of the latest buffer.
    virtual float level() const = 0;
    // The source being recorded, once started; empty: the default input.
    virtual QString sourceName() const { return {}; }
};

class DictationRecorderError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
    static DictationRecorderError inputUnavailable(double sampleRate, uint32_t channels);
    static DictationRecorderError bindFailed(const QString& stage, int status);
    static DictationRecorderError startFailed(const QString& reason);
};

// Records one dictation from the default input, or from the device the
// microphone choice names, as 16 kHz mono float samples. The audio server
// converts from the device's own format, also when the device changes its
// rate in the middle of a take.
class DictationRecorder final : public DictationRecording {
public:
    static constexpr double sampleRate = 16000;

    explicit DictationRecorder(std::optional<uint32_t> preferredDevice, AudioServer& server = AudioServer::shared());
    ~DictationRecorder() override;

    void start() override;
    std::vector<float> finish() override;
    float level() const override { return m_level.load(); }
    QString sourceName() const override { return m_stream ? m_stream->deviceName() : QString(); }

    static bool isCapturable(double sampleRate, uint32_t channels);

private:
    void append(const float* samples, size_t count);

    std::optional<uint32_t> m_preferredDevice;
    AudioServer& m_server;
    std::unique_ptr<RecordStream> m_stream;
    std::mutex m_lock;
    std::vector<float> m_samples;
    std::atomic<float> m_level{0};
};
