#pragma once

#include "PcmBuffer.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

// How much audio a channel has carried and how many separate bursts of
// speech-like energy were in it.
struct SpeechActivityReading {
    double audioSeconds = 0;
    int speechBursts = 0;
    bool operator==(const SpeechActivityReading&) const = default;
};

// Counts bursts of 20 ms frames whose level stays above an exit threshold,
// reaches an enter threshold and lasts at least `minBurstFrames` frames. Both
// thresholds follow the channel's own noise floor (the 10th percentile of all
// frame levels so far), so a quiet microphone and a loud output both work.
class SpeechActivityMeter {
public:
    static constexpr int minBurstFrames = 8;
    static constexpr int binCount = 128;

    void ingest(const std::vector<float>& meanSquares, double sampleRate) {
        ingest(meanSquares.data(), meanSquares.size(), sampleRate);
    }
    void ingest(const float* meanSquares, size_t count, double sampleRate);

    SpeechActivityReading reading() const { return m_reading; }
    // The floor as a level relative to full scale (0 with no frames yet).
    float noiseFloor() const;
    int framesCounted() const { return m_frames; }
    const std::array<int, binCount>& histogram() const { return m_histogram; }

    // The level bin of a frame's RMS level: floor(dBFS) + 127, within 0...127.
    static int bin(float level);
    // One mean square per frame, averaged over the channels; absent for an
    // unsupported sample layout or when no channel holds data.
    static std::optional<std::vector<float>> meanSquares(const PcmBuffer& buffer);

private:
    void completeFrame(double frameLength);

    SpeechActivityReading m_reading;
    std::array<int, binCount> m_histogram{};
    int m_frames = 0;
    double m_partialEnergy = 0;  // double: a steady level must land in its own bin
    int m_partialCount = 0;
    double m_rate = 0;
    int m_run = 0;
    bool m_runTouchedEnter = false;
    bool m_runCounted = false;
};

// The meter of one channel behind a lock: the writer's queue feeds it, the
// health check and the heartbeat read it from other threads.
class SpeechActivityBox {
public:
    void ingest(const PcmBuffer& buffer);
    SpeechActivityReading reading() const;

private:
    mutable std::mutex m_lock;
    SpeechActivityMeter m_meter;
};
