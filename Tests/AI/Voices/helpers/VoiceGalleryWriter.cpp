// Enrols distinct samples into one gallery from two threads, for the test
// that runs two of these processes against one file.
// Usage: voice_gallery_writer <gallery> <journal> <tag> <samples per thread>

#include "VoiceGalleryStore.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: voice_gallery_writer <gallery> <journal> <tag> <count>\n");
        return 2;
    }
    const VoiceGalleryStore store(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const QString tag = QString::fromLocal8Bit(argv[3]);
    const int count = QString::fromLocal8Bit(argv[4]).toInt();
    std::atomic<int> failures{0};
    auto enrolAll = [&](int thread) {
        for (int i = 0; i < count; ++i) {
            VoiceGallery::Sample sample;
            sample.embedding = {float(i), 1.0f};
            sample.seconds = 60 + i;
            sample.call = QStringLiteral("%1-%2-%3").arg(tag).arg(thread).arg(i);
            sample.label = QStringLiteral("Remote 1");
            sample.channel = QStringLiteral("sys");
            sample.via = VoiceGallery::Via::confirmed;
            const QString person = QStringLiteral("Person %1").arg(i % 7);
            if (!store.update([&](VoiceGallery& g) { g.enroll(sample, person); })) ++failures;
        }
    };
    std::thread a(enrolAll, 0);
    std::thread b(enrolAll, 1);
    a.join();
    b.join();
    return failures == 0 ? 0 : 1;
}
