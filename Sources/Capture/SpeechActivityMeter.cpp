#include "SpeechActivityMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr float enterAboveFloor = 3.981072f;  // 12 dB
constexpr float exitBelowEnter = 0.5011872f;  // 6 dB
constexpr float enterMin = 0.00316f;          // about -50 dBFS
constexpr float enterMax = 0.0316f;           // about -30 dBFS
}  // namespace

int SpeechActivityMeter::bin(float level) {
    if (!(level > 0)) return 0;
    const double db = 20.0 * std::log10(double(level));
    const double b = std::floor(db) + 127.0;
    return int(std::clamp(b, 0.0, double(binCount - 1)));
}

float SpeechActivityMeter::noiseFloor() const {
    if (m_frames == 0) return 0;
    const int target = int(0.1 * m_frames);
    int total = 0;
    for (int b = 0; b < binCount; ++b) {
        total += m_histogram[b];
        if (total > target) return b == 0 ? 0.0f : float(std::pow(10.0, (b - 127) / 20.0));
    }
    return 0;
}

void SpeechActivityMeter::ingest(const float* values, size_t count, double sampleRate) {
    if (!(sampleRate > 0) || count == 0) return;
    if (sampleRate != m_rate) {
        m_rate = sampleRate;
        m_partialEnergy = 0;
        m_partialCount = 0;
    }
    m_reading.audioSeconds += double(count) / sampleRate;
    const int frameLength = std::max(1, int(std::lround(sampleRate * 0.02)));
    size_t i = 0;
    while (i < count) {
        const size_t take = std::min(count - i, size_t(frameLength - m_partialCount));
        double sum = 0;
        for (size_t k = 0; k < take; ++k) sum += values[i + k];
        m_partialEnergy += sum;
        m_partialCount += int(take);
        i += take;
        if (m_partialCount >= frameLength) completeFrame(frameLength);
    }
}

void SpeechActivityMeter::completeFrame(double frameLength) {
    const float level = float(std::sqrt(std::max(0.0, m_partialEnergy / frameLength)));
    m_histogram[bin(level)] += 1;
    m_frames += 1;
    const float enter = std::clamp(noiseFloor() * enterAboveFloor, enterMin, enterMax);
    const float exit = enter * exitBelowEnter;
    if (level < exit) {
        m_run = 0;
        m_runTouchedEnter = false;
        m_runCounted = false;
    } else {
        m_run += 1;
        if (level >= enter) m_runTouchedEnter = true;
        if (m_runTouchedEnter && !m_runCounted && m_run >= minBurstFrames) {
            m_runCounted = true;
            m_reading.speechBursts += 1;
        }
    }
    m_partialEnergy = 0;
    m_partialCount = 0;
}

std::optional<std::vector<float>> SpeechActivityMeter::meanSquares(const PcmBuffer& buffer) {
    const uint32_t frames = buffer.frameLength();
    if (frames == 0) return std::vector<float>{};
    const SampleType type = buffer.format().sampleType;
    const int size = AudioFormat::bytesPerSample(type);
    std::vector<float> sum(frames, 0.0f);
    std::vector<float> scratch(frames, 0.0f);
    int counted = 0;
    for (const PcmBuffer::Plane& plane : buffer.planes()) {
        if (!plane.data) continue;
        const uint32_t samples = plane.bytes / uint32_t(size);
        const uint32_t channels = std::max<uint32_t>(plane.channels, 1);
        if (samples < channels) continue;
        const uint32_t covered = std::min(samples / channels, frames);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* base = plane.data;
            switch (type) {
            case SampleType::Float32:
                for (uint32_t f = 0; f < covered; ++f) std::memcpy(&scratch[f], base + (size_t(f) * channels + c) * 4, 4);
                break;
            case SampleType::Float64:
                for (uint32_t f = 0; f < covered; ++f) {
                    double v;
                    std::memcpy(&v, base + (size_t(f) * channels + c) * 8, 8);
                    scratch[f] = float(v);
                }
                break;
            case SampleType::Int16:
                for (uint32_t f = 0; f < covered; ++f) {
                    int16_t v;
                    std::memcpy(&v, base + (size_t(f) * channels + c) * 2, 2);
                    scratch[f] = float(v) * (1.0f / 32767.0f);
                }
                break;
            case SampleType::Int32:
                for (uint32_t f = 0; f < covered; ++f) {
                    int32_t v;
                    std::memcpy(&v, base + (size_t(f) * channels + c) * 4, 4);
                    scratch[f] = float(v) * (1.0f / 2147483648.0f);
                }
                break;
            }
            for (uint32_t f = 0; f < covered; ++f) sum[f] += scratch[f] * scratch[f];
            ++counted;
        }
    }
    if (counted == 0) return std::nullopt;
    const float scale = 1.0f / float(counted);
    for (float& v : sum) v *= scale;
    return sum;
}

void SpeechActivityBox::ingest(const PcmBuffer& buffer) {
    const auto squares = SpeechActivityMeter::meanSquares(buffer);
    if (!squares) return;
    std::lock_guard lock(m_lock);
    m_meter.ingest(*squares, buffer.format().sampleRate);
}

SpeechActivityReading SpeechActivityBox::reading() const {
    std::lock_guard lock(m_lock);
    return m_meter.reading();
}
