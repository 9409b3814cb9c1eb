// What counting costs a detection: Glossel::detect on the held-out sentences
// with counting off and on, in turns, one thread; then record() alone on 1
// and 8 threads. Flushes post to a loopback server.
//
//   build/release/bench/usage/usage_turnstile_bench [heldout.tsv]

#include "Glossel.h"
#include "InMemoryStorage.h"
#include "LoopbackHttpServer.h"
#include "UsageConfig.h"
#include "UsageTurnstile.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

std::shared_ptr<UsageClient> benchClient(const QString& endpoint) {
    ClientDeps deps;
    deps.deviceId = Usage::generateUUID();
    deps.appId = QStringLiteral("usage-bench");
    deps.sdk = SDKInfo{Usage::defaultSDKName, Usage::defaultSDKVersion};
    deps.platform = Usage::defaultPlatform;
    deps.windowMs = Usage::dayMs;
    deps.emitIntervalMs = 0;  // every flush posts: the worst case
    deps.now = [] { return Usage::systemNowMs(); };
    auto store = std::make_shared<InMemoryStorage>();
    deps.loadState = [store] { return store->loadState(QStringLiteral("b"), QStringLiteral("d")); };
    deps.saveState = [store](const UsageState& s) { store->saveState(s, QStringLiteral("b"), QStringLiteral("d")); };
    deps.send = Usage::makeSend(endpoint);
    auto client = std::make_shared<UsageClient>(std::move(deps));
    client->start();
    return client;
}

double nsPerCall(int threads, int64_t callsPerThread, UsageTurnstile& turnstile) {
    std::vector<std::thread> workers;
    const auto t0 = BenchClock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int64_t i = 0; i < callsPerThread; ++i)
                turnstile.record();
        });
    for (auto& w : workers)
        w.join();
    return std::chrono::duration<double, std::nano>(BenchClock::now() - t0).count() / double(callsPerThread);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(GLOSSEL_HELDOUT);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    std::vector<QString> sentences;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (const qsizetype tab = line.indexOf('\t'); tab > 0)
            sentences.push_back(QString::fromUtf8(line.mid(tab + 1)));
    }

    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}", 202));
    const QString endpoint = server.url(QStringLiteral("/api/v1/ingest")).toString();
    const Glossel off = Glossel().withUsage(nullptr);
    const Glossel on = off.withUsage(UsageTurnstile::create(benchClient(endpoint)));

    volatile size_t sink = 0;
    double offSeconds = 0, onSeconds = 0;
    std::vector<double> ratios;  // per round, so a burst of machine load hits one round only
    int rounds = 0;
    while (offSeconds + onSeconds < 8.0 || rounds < 4) {
        const auto t0 = BenchClock::now();
        for (const QString& s : sentences)
            sink = sink + off.detect(s, 3).candidates.size();
        const auto t1 = BenchClock::now();
        for (const QString& s : sentences)
            sink = sink + on.detect(s, 3).candidates.size();
        const auto t2 = BenchClock::now();
        offSeconds += std::chrono::duration<double>(t1 - t0).count();
        onSeconds += std::chrono::duration<double>(t2 - t1).count();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
        ++rounds;
    }
    const double items = double(sentences.size()) * rounds;
    std::printf("detect, one thread, %zu sentences x %d rounds: off %.0f/s, on %.0f/s, on/off %.3f (goal >= 0.98)\n",
                sentences.size(), rounds, items / offSeconds, items / onSeconds, offSeconds / onSeconds);
    std::sort(ratios.begin(), ratios.end());
    std::printf("on/off, median of rounds: %.3f\n", ratios[ratios.size() / 2]);
    std::printf("flushes posted meanwhile: %d\n", server.requestCount());

    auto turnstile = UsageTurnstile::create(benchClient(endpoint));
    std::printf("record(): 1 thread %.2f ns per call\n", nsPerCall(1, 50'000'000, *turnstile));
    std::printf("record(): 8 threads %.2f ns per call (wall time per thread's call)\n", nsPerCall(8, 10'000'000, *turnstile));
    return 0;
}
