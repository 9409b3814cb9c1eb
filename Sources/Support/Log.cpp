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
    const QByteArray bytes = full.toUtf8();
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

}  // namespace Log
