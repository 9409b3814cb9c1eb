#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Reads what FFIWriter wrote. It never fails: a read past the end moves to
// the end and yields the empty value, as does every read after it. Counts
// from the other side are checked against what remains before anything is
// allocated.
class FFIReader {
public:
    FFIReader() = default;
    explicit FFIReader(const QByteArray& bytes) : m_bytes(bytes) {}
    // A copy of `length` bytes; null or a length of 0 or less is empty.
    FFIReader(const uint8_t* data, int32_t length);
    // A u32 length, then that many bytes (cut to what is there).
    static FFIReader lengthPrefixed(const QByteArray& block);

    const QByteArray& bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    bool isAtEnd() const { return m_offset >= m_bytes.size(); }
    int64_t remaining() const { return isAtEnd() ? 0 : m_bytes.size() - m_offset; }

    int64_t u32();
    uint64_t u64();
    float f32();
    double f64();
    QList<float> f32Array();
    QString string();
    QByteArray blob();
    QStringList strings();

private:
    // The next `count` bytes, or null (and the position at the end) when fewer remain.
    const char* take(int64_t count);

    QByteArray m_bytes;
    int64_t m_offset = 0;
};
