#include "ConsoleStream.h"

#include "Log.h"

ConsoleStream::ConsoleStream(std::FILE* stream) : m_stream(stream) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleStream::readData(char*, qint64) { return -1; }

qint64 ConsoleStream::writeData(const char* data, qint64 size) {
    return Log::write(m_stream, QByteArrayView(data, size)) ? size : -1;
}
