// Fetches one spec into a folder, for tests of two processes sharing it:
//   fetch_helper <endpoint> <folder>
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "ModelStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const ModelStore store(std::make_shared<FoundationTransport>(), std::make_shared<FoundationFileSystem>(),
                           QString::fromLocal8Bit(argv[1]));
    try {
        store.download({QStringLiteral("o/m"), QStringLiteral("v1"), {QStringLiteral("a.bin")},
                        QString::fromLocal8Bit(argv[2])});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
