#include "FFIWriter.h"

#include "FFIMemory.h"

#include <bit>

void FFIWriter::u32(int64_t value) {
    const auto v = uint32_t(uint64_t(value));
    const char out[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bytes.append(out, 4);
}

void FFIWriter::u64(uint64_t value) {
    char out[8];
    for (int i = 0; i < 8; ++i)
        out[i] = char(value >> (56 - 8 * i));
    bytes.append(out, 8);
}

void FFIWriter::f32(float value) { u32(std::bit_cast<uint32_t>(value)); }

void FFIWriter::f64(double value) { u64(std::bit_cast<uint64_t>(value)); }

void FFIWriter::f32Array(const QList<float>& values) {
    u32(values.size());
    for (float value : values)
        f32(value);
}

void FFIWriter::string(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    u32(utf8.size());
    bytes.append(utf8);
}

void FFIWriter::raw(const QByteArray& data) { bytes.append(data); }

int8_t* FFIWriter::emitted() const { return ffiEmit(bytes); }
