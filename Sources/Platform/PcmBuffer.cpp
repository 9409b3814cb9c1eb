#include "PcmBuffer.h"

#include <algorithm>
#include <cstring>

int AudioFormat::bytesPerSample(SampleType type) {
    switch (type) {
    case SampleType::Float32: return 4;
    case SampleType::Float64: return 8;
    case SampleType::Int16: return 2;
    case SampleType::Int32: return 4;
    }
    return 4;
}

std::shared_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t capacity) {
    if (!format.isValid()) return nullptr;
    capacity = std::max<uint32_t>(capacity, 1);
    const size_t planeBytes = size_t(capacity) * format.bytesPerFrameInPlane();
    const size_t total = planeBytes * format.planeCount();
    auto buffer = std::make_shared<PcmBuffer>();
    buffer->m_storage.reset(new (std::nothrow) uint8_t[total]());
    if (!buffer->m_storage) return nullptr;
    buffer->m_format = format;
    buffer->m_capacity = capacity;
    buffer->m_planes.resize(format.planeCount());
    for (uint32_t i = 0; i < format.planeCount(); ++i) {
        buffer->m_planes[i].data = buffer->m_storage.get() + planeBytes * i;
        buffer->m_planes[i].channels = format.channelsPerPlane();
    }
    buffer->setFrameLength(capacity);
    return buffer;
}

PcmBuffer PcmBuffer::wrap(const AudioFormat& format, const void* data, size_t bytes) {
    PcmBuffer buffer;
    buffer.m_format = format;
    const uint32_t frameBytes = format.bytesPerFrameInPlane();
    const uint32_t frames = frameBytes ? uint32_t(bytes / frameBytes) : 0;
    buffer.m_capacity = frames;
    buffer.m_length = frames;
    buffer.m_planes.push_back(Plane{static_cast<uint8_t*>(const_cast<void*>(data)), uint32_t(frames * frameBytes),
                                    format.channels});
    return buffer;
}

PcmBuffer PcmBuffer::view(const AudioFormat& format, uint32_t frames, std::vector<Plane> planes) {
    PcmBuffer buffer;
    buffer.m_format = format;
    buffer.m_capacity = frames;
    buffer.m_length = frames;
    buffer.m_planes = std::move(planes);
    return buffer;
}

void PcmBuffer::setFrameLength(uint32_t frames) {
    m_length = std::min(frames, m_capacity);
    if (!m_storage) return;
    for (Plane& plane : m_planes) plane.bytes = m_length * plane.channels * uint32_t(AudioFormat::bytesPerSample(m_format.sampleType));
}

std::shared_ptr<PcmBuffer> PcmBuffer::detachedCopy() const {
    auto copy = make(m_format, std::max<uint32_t>(m_length, 1));
    if (!copy) return nullptr;
    copy->setFrameLength(m_length);
    if (copy->m_planes.size() != m_planes.size()) return nullptr;
    for (size_t i = 0; i < m_planes.size(); ++i) {
        const Plane& from = m_planes[i];
        Plane& to = copy->m_planes[i];
        if (!from.data || !to.data) return nullptr;
        std::memcpy(to.data, from.data, std::min(from.bytes, to.bytes));
    }
    return copy;
}

QString describe(const AudioFormat& format) {
    const char* type = "f32";
    switch (format.sampleType) {
    case SampleType::Float32: type = "f32"; break;
    case SampleType::Float64: type = "f64"; break;
    case SampleType::Int16: type = "s16"; break;
    case SampleType::Int32: type = "s32"; break;
    }
    return QStringLiteral("%1Hz %2ch %3%4")
        .arg(format.sampleRate, 0, 'f', 0)
        .arg(format.channels)
        .arg(QLatin1String(type))
        .arg(format.interleaved ? QString() : QStringLiteral(" planar"));
}
