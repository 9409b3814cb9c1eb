// Library scan and index rebuild over generated libraries of call notes,
// against the floor of reading the first 4096 bytes of every note.
//   build/release/bench/library_bench
#include "ContextIndexer.h"
#include "Log.h"
#include "NoteFiles.h"
#include "StreamStore.h"

#include <QCoreApplication>
#include <QDir>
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

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// `count` call notes with a front matter, a summary and a transcript of some
// 12 KB, 40 People pages and 8 Projects pages; names and projects repeat.
std::unique_ptr<QTemporaryDir> makeLibrary(int count) {
    auto dir = std::make_unique<QTemporaryDir>();
    const QDir root(dir->path());
    for (const char* folder : {"Calls", "People", "Projects", "Dictations"}) root.mkpath(QLatin1String(folder));
    QStringList people;
    for (int i = 0; i < 40; ++i) people.append(QStringLiteral("Person %1").arg(i));
    QStringList projects;
    for (int i = 0; i < 8; ++i) projects.append(QStringLiteral("Project%1 Work").arg(i));
    for (const QString& name : people)
        put(root.filePath("People/" + name + ".md"), ("---\ndescription:\naliases: []\n---\n\n# " + name + "\n").toUtf8());
    for (const QString& name : projects)
        put(root.filePath("Projects/" + name + ".md"), ("---\ndescription: " + name + "\n---\n\n# " + name + "\n").toUtf8());

    QByteArray turns;
    for (int t = 0; turns.size() < 12000; ++t)
        turns += QStringLiteral("**Person %1** [00:%2:%3]: A sentence of the conversation that goes on for a while.\n\n")
                     .arg(t % 3).arg(t / 60 % 60, 2, 10, QLatin1Char('0')).arg(t % 60, 2, 10, QLatin1Char('0'))
                     .toUtf8();
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        const QDateTime start = first.addSecs(3600LL * 7 * i);
        const QString stamp = start.toString(QStringLiteral("yyyy-MM-dd HHmm"));
        const QString name = stamp + QStringLiteral(" Call Zoom %1").arg(i);
        const QByteArray note =
            ("---\ndate: " + start.toString(Qt::ISODate) + "\nduration: 32m\nlabel: Call Zoom\n"
             "participants: [Owner, " + people[i % 40] + ", " + people[(i * 7 + 3) % 40] + "]\n"
             "projects: [" + projects[i % 8] + "]\nstatus: done\naudio: " + name + ".m4a\n"
             "attribution: reference\n---\n\n# Call Zoom, " + stamp + "\n\n[" + name + ".m4a](file:///a.m4a)\n\n"
             "## Summary\n\nA summary of the call in one paragraph.\n\n## Conversation\n\n")
                .toUtf8() +
            turns;
        put(root.filePath("Calls/" + name + ".md"), note);
    }
    return dir;
}

QString library(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> libraries;
    auto& dir = libraries[count];
    if (!dir) {
        dir = makeLibrary(count);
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
BENCHMARK(BM_Scan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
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
