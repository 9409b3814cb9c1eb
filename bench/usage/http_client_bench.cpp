// The HTTP client beside curl: 2,000 POSTs of a 300-byte JSON body to the
// loopback server, one at a time and 8 in flight. curl runs as one process
// with the same requests (--parallel --parallel-max 8 in the second mode).
//
//   build/release/bench/usage/http_client_bench

#include "HTTPClient.h"
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr int kRequests = 2000;

struct Run {
    double perSecond = 0;
    double medianMs = 0;
};

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Run ours(const QString& url, const QByteArray& body, int inFlight) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(inFlight));
    const auto t0 = BenchClock::now();
    std::vector<std::thread> senders;
    for (int s = 0; s < inFlight; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kRequests / inFlight; ++i) {
                const auto start = BenchClock::now();
                if (httpPOST(url, body, QStringLiteral("application/json")).result().status != 202)
                    std::fprintf(stderr, "unexpected status\n");
                latencies[size_t(s)].push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
            }
        });
    for (auto& t : senders)
        t.join();
    const double seconds = std::chrono::duration<double>(BenchClock::now() - t0).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    return {kRequests / seconds, medianOf(all)};
}

Run curl(const QString& bodyFile, const QString& configFile, int inFlight) {
    QStringList args{QStringLiteral("-s"), QStringLiteral("-K"), configFile, QStringLiteral("-H"),
                     QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                     QLatin1Char('@') + bodyFile, QStringLiteral("-w"), QStringLiteral("%{time_total}\\n")};
    if (inFlight > 1)
        args << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(inFlight);
    QProcess process;
    const auto t0 = BenchClock::now();
    process.start(QStringLiteral("curl"), args);
    process.waitForFinished(600'000);
    const double seconds = std::chrono::duration<double>(BenchClock::now() - t0).count();
    std::vector<double> latencies;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            latencies.push_back(line.toDouble() * 1000.0);
    if (latencies.size() != size_t(kRequests))
        std::fprintf(stderr, "curl finished %zu of %d transfers\n", latencies.size(), kRequests);
    return {kRequests / seconds, medianOf(latencies)};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}", 202));
    const QString url = server.url(QStringLiteral("/api/v1/ingest")).toString();

    QByteArray body = R"({"events":[{"callCount":5,"deviceId":"0f6c1c1e-8d1a-4c53-9d0e-3f1b2a4c5d6e","name":"load"}],"platform":"server","sdk":{"name":"fen-heron-core","version":"0.1.0"},"sentAt":"2023-11-14T22:13:20.123Z","app":{"id":"com.example.host"},"pad":")";
    body += QByteArray(300 - body.size() - 2, 'x') + "\"}";

    QTemporaryDir dir;
    const QString bodyFile = dir.filePath(QStringLiteral("body.json"));
    const QString configFile = dir.filePath(QStringLiteral("curl.cfg"));
    {
        QFile f(bodyFile);
        f.open(QIODevice::WriteOnly);
        f.write(body);
        QFile c(configFile);
        c.open(QIODevice::WriteOnly);
        for (int i = 0; i < kRequests; ++i)
            c.write("url = \"" + url.toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }

    httpPOST(url, body, QStringLiteral("application/json")).result();  // network thread up
    std::printf("%d POSTs of %lld bytes to the loopback server\n", kRequests, static_cast<long long>(body.size()));
    for (int inFlight : {1, 8}) {
        for (int turn = 0; turn < 2; ++turn) {
            server.clearRequests();
            const Run a = ours(url, body, inFlight);
            server.clearRequests();
            const Run b = curl(bodyFile, configFile, inFlight);
            std::printf("%d in flight: client %.0f req/s (median %.3f ms), curl %.0f req/s (median %.3f ms), ratio %.2f "
                        "(goal >= 0.5)\n",
                        inFlight, a.perSecond, a.medianMs, b.perSecond, b.medianMs, a.perSecond / b.perSecond);
        }
    }
    return 0;
}
