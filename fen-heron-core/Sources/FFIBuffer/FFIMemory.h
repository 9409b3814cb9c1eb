#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Memory handed across a C boundary: allocated with malloc, owned by the
// foreign caller, given back through ffiFree.

// A big-endian u32 payload length, then the payload; null when the memory
// cannot be had or the payload is too long for its 32-bit length.
int8_t* ffiEmit(const QByteArray& payload);
// The UTF-8 bytes of the text and one terminating 0 byte.
int8_t* ffiCString(const QString& text);
void ffiFree(int8_t* pointer);
