// Keeps the same entries as another of these processes at the same time, for
// the fixture cache's test that no reader ever sees part of an entry.
// Usage: fixture_cache_writer <cache folder> <scratch folder> <entries>

#include "FixtureCache.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fixture_cache_writer <cache folder> <scratch folder> <entries>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString scratch = QString::fromLocal8Bit(argv[2]);
    const int entries = QString::fromLocal8Bit(argv[3]).toInt();
    for (int i = 0; i < entries; ++i) {
        // A megabyte: long enough to copy that a reader could catch it half written.
        const QByteArray contents = QByteArray::number(i).repeated(1 << 20).left(1 << 20);
        const QString output = scratch + QStringLiteral("/out-%1.wav").arg(i);
        QFile file(output);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) return 1;
        file.close();
        FixtureCache::store(folder, QStringLiteral("entry-%1").arg(i), {output}, QByteArray::number(i));
    }
    return 0;
}
