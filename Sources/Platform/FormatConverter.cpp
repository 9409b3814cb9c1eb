#include "FormatConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>

namespace {

float sampleAt(const uint8_t* base, size_t index, SampleType type) {
    switch (type) {
    case SampleType::Float32: {
        float v;
        std::memcpy(&v, base + index * 4, 4);
        return v;
    }
    case SampleType::Float64: {
        double v;
        std::memcpy(&v, base + index * 8, 8);
        return float(v);
    }
    case SampleType::Int16: {
        int16_t v;
        std::memcpy(&v, base + index * 2, 2);
        return float(v) * (1.0f / 32768.0f);
    }
    case SampleType::Int32: {
        int32_t v;
        std::memcpy(&v, base + index * 4, 4);
        return float(double(v) * (1.0 / 2147483648.0));
    }
    }
    return 0;
}

}  // namespace

std::unique_ptr<FormatConverter> FormatConverter::make(const AudioFormat& input, const AudioFormat& output) {
    if (!input.isValid() || !output.isValid()) return nullptr;
    std::unique_ptr<FormatConverter> converter(new FormatConverter);
    converter->m_in = input;
    converter->m_out = output;
    if (input.sampleRate != output.sampleRate) {
        int error = 0;
        converter->m_src = src_new(SRC_SINC_FASTEST, int(output.channels), &error);
        if (!converter->m_src) return nullptr;
    }
    return converter;
}

FormatConverter::~FormatConverter() {
    if (m_src) src_delete(m_src);
}

void FormatConverter::toFloat(const PcmBuffer& buffer, std::vector<float>& out) {
    const AudioFormat& f = buffer.format();
    const uint32_t frames = buffer.frameLength();
    out.assign(size_t(frames) * f.channels, 0.0f);
    const int bps = AudioFormat::bytesPerSample(f.sampleType);
    uint32_t channelBase = 0;
    for (const PcmBuffer::Plane& plane : buffer.planes()) {
        const uint32_t ch = std::max<uint32_t>(plane.channels, 1);
        if (plane.data) {
            const uint32_t covered = std::min<uint32_t>(frames, plane.bytes / (ch * bps));
            for (uint32_t i = 0; i < covered; ++i)
                for (uint32_t c = 0; c < ch && channelBase + c < f.channels; ++c)
                    out[size_t(i) * f.channels + channelBase + c] = sampleAt(plane.data, size_t(i) * ch + c, f.sampleType);
        }
        channelBase += ch;
    }
}

bool FormatConverter::convert(const PcmBuffer& buffer, uint32_t capacity, std::vector<float>& out, QString* error) {
    toFloat(buffer, m_floats);
    const uint32_t frames = buffer.frameLength();
    const uint32_t inCh = m_in.channels;
    const uint32_t outCh = m_out.channels;
    // Channel count: mono spreads to every output channel, a mix down averages,
    // otherwise channels pair up in order and extra outputs stay silent.
    const std::vector<float>* mapped = &m_floats;
    if (inCh != outCh) {
        m_mapped.assign(size_t(frames) * outCh, 0.0f);
        for (uint32_t i = 0; i < frames; ++i) {
            const float* src = &m_floats[size_t(i) * inCh];
            float* dst = &m_mapped[size_t(i) * outCh];
            if (inCh == 1) {
                for (uint32_t c = 0; c < outCh; ++c) dst[c] = src[0];
            } else if (outCh == 1) {
                float sum = 0;
                for (uint32_t c = 0; c < inCh; ++c) sum += src[c];
                dst[0] = sum / float(inCh);
            } else {
                for (uint32_t c = 0; c < std::min(inCh, outCh); ++c) dst[c] = src[c];
            }
        }
        mapped = &m_mapped;
    }
    if (!m_src) {
        const uint32_t n = std::min(frames, capacity);
        out.assign(mapped->begin(), mapped->begin() + size_t(n) * outCh);
        return true;
    }
    out.assign(size_t(capacity) * outCh, 0.0f);
    SRC_DATA data{};
    data.data_in = mapped->data();
    data.input_frames = long(frames);
    data.data_out = out.data();
    data.output_frames = long(capacity);
    data.src_ratio = m_out.sampleRate / m_in.sampleRate;
    data.end_of_input = 0;
    const int rc = src_process(m_src, &data);
    if (rc != 0) {
        if (error) *error = QString::fromUtf8(src_strerror(rc));
        out.clear();
        return false;
    }
    out.resize(size_t(data.output_frames_gen) * outCh);
    return true;
}
