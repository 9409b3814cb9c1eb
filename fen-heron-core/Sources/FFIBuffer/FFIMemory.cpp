#include "FFIMemory.h"

#include <cstdlib>
#include <cstring>

int8_t* ffiEmit(const QByteArray& payload) {
    const auto length = uint64_t(payload.size());
    if (length > 0xFFFFFFFFull)
        return nullptr;
    auto block = static_cast<uint8_t*>(std::malloc(size_t(length) + 4));
    if (!block)
        return nullptr;
    block[0] = uint8_t(length >> 24);
    block[1] = uint8_t(length >> 16);
    block[2] = uint8_t(length >> 8);
    block[3] = uint8_t(length);
    if (length > 0)
        std::memcpy(block + 4, payload.constData(), size_t(length));
    return reinterpret_cast<int8_t*>(block);
}

int8_t* ffiCString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    auto block = static_cast<char*>(std::malloc(size_t(utf8.size()) + 1));
    if (!block)
        return nullptr;
    if (!utf8.isEmpty())
        std::memcpy(block, utf8.constData(), size_t(utf8.size()));
    block[utf8.size()] = 0;
    return reinterpret_cast<int8_t*>(block);
}

void ffiFree(int8_t* pointer) { std::free(pointer); }
