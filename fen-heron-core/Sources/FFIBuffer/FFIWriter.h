#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Appends values to a flat big-endian buffer with no tags and no padding;
// FFIReader reads them back in the same order.
class FFIWriter {
public:
    QByteArray bytes;

    // The low 32 bits, unchecked (a negative value writes its two's complement).
    void u32(int64_t value);
    void u64(uint64_t value);
    void f32(float value);
    void f64(double value);
    void f32Array(const QList<float>& values);
    void string(const QString& text);
    void raw(const QByteArray& data);
    // The buffer as a malloc'd length-prefixed block (see ffiEmit). Named so because Qt reserves `emit`.
    int8_t* emitted() const;
};
