#pragma once

#include "PcmBuffer.h"

#include <memory>
#include <vector>

struct SRC_STATE_tag;

// Converts buffers of one format to interleaved float frames of another rate
// and channel count (libsamplerate). The resampler keeps its state between
// buffers, so a stream of buffers converts without clicks at the seams.
class FormatConverter {
public:
    // Null when libsamplerate refuses the conversion.
    static std::unique_ptr<FormatConverter> make(const AudioFormat& input, const AudioFormat& output);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    const AudioFormat& inputFormat() const { return m_in; }
    const AudioFormat& outputFormat() const { return m_out; }

    // Appends at most `capacity` output frames (interleaved, output channels)
    // to `out`, replacing its contents. False with `error` on a conversion failure.
    bool convert(const PcmBuffer& buffer, uint32_t capacity, std::vector<float>& out, QString* error);

    // Interleaved float frames of a buffer, any sample type or layout.
    static void toFloat(const PcmBuffer& buffer, std::vector<float>& out);

private:
    FormatConverter() = default;
    AudioFormat m_in;
    AudioFormat m_out;
    SRC_STATE_tag* m_src = nullptr;  // null when the rates are equal
    std::vector<float> m_floats;
    std::vector<float> m_mapped;
};
