#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class SampleType { Float32, Float64, Int16, Int32 };

// The layout of PCM samples: rate, channels, sample type, and whether the
// channels are interleaved in one buffer or kept in one buffer each.
struct AudioFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    SampleType sampleType = SampleType::Float32;
    bool interleaved = true;

    static int bytesPerSample(SampleType type);
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    // Buffers (planes) a buffer of this format has, and the channels in each.
    uint32_t planeCount() const { return interleaved ? 1 : channels; }
    uint32_t channelsPerPlane() const { return interleaved ? channels : 1; }
    uint32_t bytesPerFrameInPlane() const { return channelsPerPlane() * uint32_t(bytesPerSample(sampleType)); }
    bool operator==(const AudioFormat&) const = default;
};

// A buffer of PCM frames in one format. The planes own their bytes unless the
// buffer was made by `wrap`, which only points at memory someone else owns.
class PcmBuffer {
public:
    struct Plane {
        uint8_t* data = nullptr;
        uint32_t bytes = 0;     // bytes that hold frames, like a buffer list's data size
        uint32_t channels = 0;
    };

    // A zeroed buffer with room for `capacity` frames (at least one); null
    // when the format is unusable.
    static std::shared_ptr<PcmBuffer> make(const AudioFormat& format, uint32_t capacity);
    // A buffer over interleaved bytes owned by the caller; no copy is made.
    static PcmBuffer wrap(const AudioFormat& format, const void* data, size_t bytes);
    // Builds a buffer from planes someone else owns (tests, odd layouts).
    static PcmBuffer view(const AudioFormat& format, uint32_t frames, std::vector<Plane> planes);

    const AudioFormat& format() const { return m_format; }
    uint32_t frameCapacity() const { return m_capacity; }
    uint32_t frameLength() const { return m_length; }
    // Also sets each owned plane's byte size to the frames it now holds.
    void setFrameLength(uint32_t frames);
    const std::vector<Plane>& planes() const { return m_planes; }
    std::vector<Plane>& planes() { return m_planes; }

    // A buffer with its own copy of the samples, so the source memory may be
    // reused at once; null when no buffer can be made or a plane has no data.
    std::shared_ptr<PcmBuffer> detachedCopy() const;

private:
    AudioFormat m_format;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    std::vector<Plane> m_planes;
    std::unique_ptr<uint8_t[]> m_storage;
};

using PcmBufferPtr = std::shared_ptr<const PcmBuffer>;

QString describe(const AudioFormat& format);
