// The model store's hashing and downloading against reference tools.
//   build/release/bench/model_store_bench [megabytes, default 1024]
// Hashing: FoundationFileSystem::digest vs sha256sum vs OpenSSL EVP (1 MiB
// chunks) over one generated file, page cache warm. Download: one file from
// the loopback hub through FoundationTransport vs a plain socket copy of the
// same GET into a file.
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "FakeModelHub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <vector>

#ifdef HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace {

long peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void report(const char* what, qint64 bytes, qint64 ms) {
    std::printf("%-34s %8.1f MB/s  (%lld ms)  peak RSS %ld MB\n", what,
                double(bytes) / 1e6 / (double(ms ? ms : 1) / 1000.0), static_cast<long long>(ms), peakRssMb());
}

#ifdef HAVE_LIBCRYPTO
QString opensslHex(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (qint64 got; (got = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        EVP_DigestUpdate(context, buffer.data(), size_t(got));
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), int(length)).toHex());
}
#endif

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = megabytes << 20;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/model.bin");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 mb = 0; mb < megabytes; ++mb) {
            for (qsizetype i = 0; i < block.size(); i += 8)
                block[i] = char(mb + i);
            file.write(block);
        }
    }
    {
        // Warm the page cache.
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        std::vector<char> sink(1 << 20);
        while (file.read(sink.data(), qint64(sink.size())) > 0) {
        }
    }
    std::printf("hashing %lld MB\n", static_cast<long long>(megabytes));

    QElapsedTimer timer;
    timer.start();
    const FileSystem::Digest ours = FoundationFileSystem().digest(path);
    report("FoundationFileSystem::digest", size, timer.elapsed());

    timer.restart();
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {path});
    sum.waitForFinished(-1);
    report("sha256sum", size, timer.elapsed());
    const bool sumAgrees = sum.readAllStandardOutput().left(64) == ours.sha256.toLatin1();

#ifdef HAVE_LIBCRYPTO
    timer.restart();
    const QString evp = opensslHex(path);
    report("OpenSSL EVP SHA-256, 1 MiB chunks", size, timer.elapsed());
    std::printf("digests agree: sha256sum %s, OpenSSL %s\n", sumAgrees ? "yes" : "NO", evp == ours.sha256 ? "yes" : "NO");
#else
    std::printf("digests agree: sha256sum %s (OpenSSL not built in)\n", sumAgrees ? "yes" : "NO");
#endif

    // Download: the fake hub serves the file from disk (reading it whole per
    // request), large files behind its redirect.
    const QString served = QFileInfo(path).fileName();
    FakeModelHub hub(QStringLiteral("o/m"), QStringLiteral("v1"), QFileInfo(path).path());
    std::printf("downloading %lld MB over loopback\n", static_cast<long long>(megabytes));

    std::atomic<int> calls{0};
    timer.restart();
    FoundationTransport().download(hub.endpoint() + QStringLiteral("/o/m/resolve/v1/") + served,
                                   dir.path() + QStringLiteral("/downloaded.bin"), [&](int64_t) { ++calls; });
    report("FoundationTransport::download", size, timer.elapsed());
    std::printf("progress calls: %d\n", calls.load());

    timer.restart();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, QUrl(hub.endpoint()).port());
    socket.waitForConnected();
    // Straight to where the hub's redirect points.
    socket.write("GET /lfs/" + served.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QFile copy(dir.path() + QStringLiteral("/copied.bin"));
    copy.open(QIODevice::WriteOnly);
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(30000))
            break;
        copy.write(socket.readAll());
    }
    copy.close();
    report("plain socket copy", size, timer.elapsed());
    return 0;
}
