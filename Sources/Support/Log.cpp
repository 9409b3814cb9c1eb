#include "Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcAudioWriter, "com.quillory.app.audio-writer")

namespace Log {
namespace {
std::atomic<Sink> g_sink{nullptr};
std::mutex g_mutex;
}  // namespace

void setSink(Sink sink) { g_sink.store(sink); }

void line(const QString& message) {
    const QString full = QStringLiteral("Quillory: ") + message;
    if (Sink sink = g_sink.load()) {
        sink(full);
        return;
    }
    write(stderr, (full + QLatin1Char('\n')).toUtf8());
}

bool write(std::FILE* stream, QByteArrayView bytes) {
    std::lock_guard lock(g_mutex);
    const size_t written = bytes.isEmpty() ? 0 : std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
    return written == size_t(bytes.size());
}

void holdStreams() {
    g_mutex.lock();  // never given back: the process ends
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace Log
