// Library scan and index rebuild over generated libraries of call notes,
// against the floor of reading the first 4096 bytes of every note, and the
// scan's first rows (what a window's first fill lists before the rest).
//   build/release/bench/library_bench
#include "BenchLibrary.h"
#include "ContextIndexer.h"
#include "Log.h"
#include "NoteFiles.h"
#include "StreamStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <memory>

namespace {

const QDateTime kNow(QDate(2026, 3, 9), QTime(14, 5), QTimeZone::utc());

QString library(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> libraries;
    auto& dir = libraries[count];
    if (!dir) {
        dir = BenchLibrary::make(count);
        // Pages get their sections once; later rebuilds are the steady state
        // of an edit.
        ContextIndexer::regenerate(dir->path(), kNow, QStringLiteral("Owner"));
    }
    return dir->path();
}

void BM_Scan(benchmark::State& state) {
    const QString root = library(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(StreamStore::scan(root));
    state.SetComplexityN(state.range(0));
}

// Each rebuild a minute later, so "INDEX.md" is written every time, as after
// an edit.
void BM_Rebuild(benchmark::State& state) {
    const QString root = library(static_cast<int>(state.range(0)));
    QDateTime now = kNow;
    for (auto _ : state) {
        now = now.addSecs(60);
        ContextIndexer::regenerate(root, now, QStringLiteral("Owner"));
    }
    state.SetComplexityN(state.range(0));
}

// The scan's start to the first rows handed over; the rest of the scan runs
// untimed.
void BM_FirstRows(benchmark::State& state) {
    const QString root = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double seconds = 0;
        StreamStore::scan(root, {}, [&](QList<StreamNote>) { seconds = double(clock.nsecsElapsed()) / 1e9; });
        state.SetIterationTime(seconds);
    }
}

// The listing the scan and the rebuild start with.
void BM_Listing(benchmark::State& state) {
    const QString calls = library(static_cast<int>(state.range(0))) + QStringLiteral("/Calls");
    for (auto _ : state) benchmark::DoNotOptimize(NoteFiles::markdownFiles(calls));
    state.SetComplexityN(state.range(0));
}

void BM_ReadFloor(benchmark::State& state) {
    const QString root = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qint64 bytes = 0;
        char buffer[4096];
        for (const QString& path : NoteFiles::markdownFiles(root + QStringLiteral("/Calls"))) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            bytes += ::read(fd, buffer, sizeof buffer);
            ::close(fd);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ReadFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_Listing)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_Scan)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FirstRows)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
