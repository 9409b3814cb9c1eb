// Fetches one Whisper model from a hub, for tests of two processes that need
// the same model:
//   speech_model_fetch_helper <hub> <tag> <rate window, seconds>
// The least rate is 100 kB a second. Prints the placed file, or the failure.
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "ModelStore.h"
#include "SpeechModelFetch.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const FoundationTransport::Limits limits{std::chrono::seconds(30), 100'000,
                                             std::chrono::milliseconds(qint64(QByteArray(argv[3]).toDouble() * 1000))};
    const ModelStore store(std::make_shared<FoundationTransport>(limits), std::make_shared<FoundationFileSystem>(),
                           QString::fromLocal8Bit(argv[1]));
    try {
        const QString placed = SpeechModelFetch::fetch(QString::fromLocal8Bit(argv[2]), store, {}, {}, limits);
        std::printf("%s\n", placed.toLocal8Bit().constData());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
