#include "DictationRecorder.h"

#include "DictationMicSelector.h"

#include <cmath>

DictationRecorderError DictationRecorderError::inputUnavailable(double sampleRate, uint32_t channels) {
    const long long rate = std::isfinite(sampleRate) ? static_cast<long long>(sampleRate) : 0;
    return DictationRecorderError(QStringLiteral("input device not capturable (%1 Hz, %2 ch)").arg(rate).arg(channels));
}

DictationRecorderError DictationRecorderError::bindFailed(const QString& stage, int status) {
    return DictationRecorderError(QStringLiteral("device bind failed at %1 (status %2)").arg(stage).arg(status));
}

DictationRecorderError DictationRecorderError::startFailed(const QString& reason) {
    return DictationRecorderError(QStringLiteral("input stream failed: ") + reason);
}

DictationRecorder::DictationRecorder(std::optional<uint32_t> preferredDevice, AudioServer& server)
    : m_preferredDevice(preferredDevice), m_server(server) {}

DictationRecorder::~DictationRecorder() {
    if (m_stream) m_stream->stop();
}

bool DictationRecorder::isCapturable(double rate, uint32_t channels) { return rate > 0 && channels != 0; }

void DictationRecorder::start() {
    {
        std::lock_guard lock(m_lock);
        m_samples.clear();
    }
    m_level = 0;
    RecordStreamOptions options;
    options.streamName = QStringLiteral("Quillory dictation");
    options.format = AudioFormat{sampleRate, 1, SampleType::Float32, true};
    options.fragmentFrames = 1600;  // 0.1 s
    if (m_preferredDevice) {
        const auto device = DictationMicSelector::record(*m_preferredDevice, m_server);
        if (!device || (*m_preferredDevice & DictationMicSelector::sinkBit))
            throw DictationRecorderError::bindFailed(QStringLiteral("set-device"), AudioServerError::noEntity);
        if (!isCapturable(device->format.sampleRate, device->format.channels))
            throw DictationRecorderError::inputUnavailable(device->format.sampleRate, device->format.channels);
        options.deviceName = device->name;
    } else {
        const auto info = m_server.serverInfo();
        const auto source = info ? m_server.source(info->defaultSourceName) : std::nullopt;
        const AudioFormat format = source ? source->format : AudioFormat{};
        if (!isCapturable(format.sampleRate, format.channels))
            throw DictationRecorderError::inputUnavailable(format.sampleRate, format.channels);
        options.deviceName = source->name;
    }
    RecordCallbacks callbacks;
    callbacks.data = [this](const void* data, size_t bytes, std::optional<double>) {
        append(static_cast<const float*>(data), bytes / sizeof(float));
    };
    AudioServerError error;
    m_stream = m_server.record(options, std::move(callbacks), &error);
    if (!m_stream) {
        if (m_preferredDevice) throw DictationRecorderError::bindFailed(QStringLiteral("start"), error.code);
        throw DictationRecorderError::startFailed(error.message);
    }
}

void DictationRecorder::append(const float* samples, size_t count) {
    float peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    {
        std::lock_guard lock(m_lock);
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    m_level = peak;
}

std::vector<float> DictationRecorder::finish() {
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    std::lock_guard lock(m_lock);
    return m_samples;
}
