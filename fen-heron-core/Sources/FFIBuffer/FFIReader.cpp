#include "FFIReader.h"

#include <bit>

FFIReader::FFIReader(const uint8_t* data, int32_t length) {
    if (data && length > 0)
        m_bytes = QByteArray(reinterpret_cast<const char*>(data), length);
}

FFIReader FFIReader::lengthPrefixed(const QByteArray& block) {
    if (block.size() < 4)
        return FFIReader();
    FFIReader prefix(block.first(4));
    const int64_t length = prefix.u32();
    return FFIReader(block.mid(4, qsizetype(std::min<int64_t>(length, block.size() - 4))));
}

const char* FFIReader::take(int64_t count) {
    if (count > remaining()) {
        m_offset = m_bytes.size();
        return nullptr;
    }
    const char* at = m_bytes.constData() + m_offset;
    m_offset += count;
    return at;
}

int64_t FFIReader::u32() {
    const auto* p = reinterpret_cast<const uint8_t*>(take(4));
    if (!p)
        return 0;
    return int64_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

uint64_t FFIReader::u64() {
    const auto* p = reinterpret_cast<const uint8_t*>(take(8));
    if (!p)
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | p[i];
    return value;
}

float FFIReader::f32() {
    const bool whole = remaining() >= 4;
    const auto bits = uint32_t(u32());
    return whole ? std::bit_cast<float>(bits) : 0.0f;
}

double FFIReader::f64() {
    const bool whole = remaining() >= 8;
    const uint64_t bits = u64();
    return whole ? std::bit_cast<double>(bits) : 0.0;
}

QList<float> FFIReader::f32Array() {
    const int64_t count = u32();
    if (count == 0 || remaining() / 4 < count)
        return {};
    QList<float> values;
    values.reserve(qsizetype(count));
    for (int64_t i = 0; i < count; ++i)
        values.append(f32());
    return values;
}

QString FFIReader::string() {
    const int64_t length = u32();
    if (length == 0)
        return QString();
    const char* p = take(length);
    return p ? QString::fromUtf8(p, qsizetype(length)) : QString();
}

QByteArray FFIReader::blob() {
    const int64_t length = u32();
    if (length == 0)
        return QByteArray();
    const char* p = take(length);
    return p ? QByteArray(p, qsizetype(length)) : QByteArray();
}

QStringList FFIReader::strings() {
    const int64_t count = u32();
    // Each text takes at least its 4-byte length, so a larger count is foreign garbage.
    if (count == 0 || remaining() / 4 < count)
        return {};
    QStringList texts;
    texts.reserve(qsizetype(count));
    for (int64_t i = 0; i < count; ++i)
        texts.append(string());
    return texts;
}
