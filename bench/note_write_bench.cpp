// What a run's write of a call note costs: read the note, change one
// front-matter field, swap the new text in over the file; plainly, and as a
// run writes (compared with what it read just before the swap, and the file
// swapped out looked at after it). Notes of a short
// call, an hour's call and a long day's call, in a folder of the library's
// file system (the XDG documents folder, else the working folder), each
// written a few hundred times; the roads are taken in turn, write by write,
// so a busy machine weighs on each alike. Prints the median and the 90th
// percentile of a write in microseconds, and the median processor time.
//   build/release/bench/note_write_bench [--writes N] [--folder PATH]
#include "AtomicFile.h"
#include "Frontmatter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>
#include <vector>

namespace {

// A call note of `turns` turns, as a run leaves it.
QString callNote(int turns) {
    QString text = QStringLiteral("---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: analyzed\nlabel: Call Zoom\n"
                                  "audio: 2026-03-09_1330-CAFEBABE.m4a\nduration: 48:10\nparticipants: [Anna, Ben]\n---\n\n"
                                  "# Invoice for the office chairs\n\n## Summary\n\nThe chairs arrive on Tuesday.\n\n"
                                  "## Conversation\n\n");
    for (int i = 0; i < turns; ++i)
        text += QStringLiteral("**%1** [%2]: The chairs arrive on Tuesday and the desks a week later, so the invoice "
                               "covers both of them together, and the delivery is booked for the morning.\n\n")
                    .arg(i % 2 ? QStringLiteral("Anna") : QStringLiteral("Ben"))
                    .arg(QString::asprintf("%02d:%02d:%02d", i / 120, (i / 2) % 60, (i * 7) % 60));
    return text;
}

struct Road {
    const char* name;
    std::function<void(const QString& path, int n)> write;
    std::vector<double> micros;
    std::vector<double> cpu;  // the process's processor time, kernel's included: what a busy machine weighs on least
};

double cpuMicros() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int writes = 300;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--writes")) writes = std::max(10, arguments[i + 1].toInt());
        if (arguments[i] == QLatin1String("--folder")) folder = arguments[i + 1];
    }
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::currentPath();
    QTemporaryDir dir(folder + QStringLiteral("/note-write-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no folder to write in under %s\n", qPrintable(folder));
        return 1;
    }
    const auto status = [](const QString& text, int n) {
        return Frontmatter::upsert(text, {{QStringLiteral("status"), n % 2 ? QStringLiteral("transcribed") : QStringLiteral("analyzed")}});
    };
    std::vector<Road> roads{
        {"read, then replace", [&](const QString& path, int n) {
             const auto text = AtomicFile::readText(path);
             AtomicFile::replaceText(path, status(*text, n));
         }, {}, {}},
        // A run's write: compared with what it read just before the swap.
        {"rewrite (compare, swap)", [&](const QString& path, int n) {
             AtomicFile::rewriteText(path, [&](const QString& text) -> std::optional<QString> { return status(text, n); });
         }, {}, {}},
    };
    std::printf("%-22s %-26s %10s %10s %10s\n", "note", "road", "median us", "p90 us", "cpu us");
    for (const auto& [label, turns] : {std::pair{"short call (4 KiB)", 20}, std::pair{"an hour (64 KiB)", 330},
                                       std::pair{"a long day (512 KiB)", 2600}}) {
        const QString path = dir.filePath(QStringLiteral("2026-03-09 1330 Call.md"));
        AtomicFile::writeText(path, callNote(turns));
        for (Road& road : roads) {
            road.micros.clear();
            road.cpu.clear();
        }
        int n = 0;  // each write changes the field
        for (int round = 0; round < writes; ++round) {
            for (Road& road : roads) {
                QElapsedTimer clock;
                const double cpu = cpuMicros();
                clock.start();
                road.write(path, n++);
                road.micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
                road.cpu.push_back(cpuMicros() - cpu);
            }
        }
        for (const Road& road : roads)
            std::printf("%-22s %-26s %10.0f %10.0f %10.0f\n", label, road.name, percentile(road.micros, 0.5),
                        percentile(road.micros, 0.9), percentile(road.cpu, 0.5));
    }
    return 0;
}
