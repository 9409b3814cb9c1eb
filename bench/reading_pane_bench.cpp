// The reading pane on a two-hour call note (2,000 turns, 12 receipts, a raw
// side file), under an X server (Xvfb):
//   open: from handing the pane the note to the first paint that shows turns,
//         median of 20 opens, against NoteParser::body of the same note in
//         the same run (goal: within 3x);
//   tick: a 0.5 s playhead tick with the played turn on screen, repaint
//         included, over 2,000 ticks (goal: median and worst under 2 ms).
//         Wall clock is the goal; the thread's own CPU time is printed
//         beside it, so a tick stretched by another process shows as wall
//         time without CPU time. The ticks where the played turn changes,
//         each repainting two rows, are also shown apart.
//   DISPLAY=:N QT_QPA_PLATFORM=xcb build/release/bench/reading_pane_bench
#include "CallReruns.h"
#include "Log.h"
#include "NoteParser.h"
#include "QuilloryPaths.h"
#include "ReadingPane.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

class BenchReruns : public CallReruns {
public:
    QString regenerate(const QString& p, const QString&, const QString&) override { return p; }
    QString retranscribe(const QString& p, const QString&, const QString&, const std::optional<QString>&) override { return p; }
    void scheduleSummaryRegeneration(const QString&, const QString&, const QString&, std::chrono::milliseconds) override {}
    bool isSummaryRegenPending(const QString&) override { return false; }
};

QString stamp(int seconds) { return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60); }

QByteArray twoHourCall(bool raw) {
    QString text;
    if (!raw) {
        text = QStringLiteral("---\ndate: 2026-03-09T13:30:00Z\nduration: 2h\nlabel: Call Zoom\naudio: bench.m4a\n"
                              "status: analyzed\nparticipants: [Owner, Anna]\n---\n\n## Summary\n\n");
        for (int i = 0; i < 12; ++i) text += QStringLiteral("Point %1 was settled. [%2] ").arg(i).arg(stamp(i * 600 + 30));
        text += QStringLiteral("\n\n## Conversation\n\n");
    } else {
        text = QStringLiteral("# Raw transcript of bench.md\n\n");
    }
    const char* speakers[] = {"Owner", "Anna", "Remote 1"};
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("**%1** [%2]: Turn %3 goes over the plan, the budget and the dates once more, and then "
                               "the next steps%4.\n\n")
                    .arg(QLatin1String(speakers[i % 3]), stamp(i * 36 / 10))
                    .arg(i)
                    .arg(raw ? QStringLiteral(" um") : QString());
    return text.toUtf8();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class FirstTurnsPaint : public QObject {
public:
    QElapsedTimer since;
    qint64 at = -1;
    TranscriptView* view = nullptr;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && at < 0 && !view->turns().isEmpty()) {
            at = since.nsecsElapsed();
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    QTemporaryDir library;
    QDir(library.path()).mkpath(QStringLiteral("Calls"));
    const QString notes[2] = {library.path() + QStringLiteral("/Calls/a.md"), library.path() + QStringLiteral("/Calls/b.md")};
    for (const QString& path : notes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(twoHourCall(false)) < 0) return 1;
    }
    const QString rawPath = QuilloryPaths::rawTranscriptURL(QStringLiteral("bench.m4a"));
    QDir().mkpath(QFileInfo(rawPath).absolutePath());
    {
        QFile raw(rawPath);
        if (!raw.open(QIODevice::WriteOnly) || raw.write(twoHourCall(true)) < 0) return 1;
    }

    std::vector<double> parse;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const NoteBody body = NoteParser::body(notes[i % 2]);
        parse.push_back(double(t.nsecsElapsed()) / 1e6);
        if (body.turns.size() != 2000) return 2;
    }

    BenchReruns reruns;
    ReadingPane::Services services;
    services.reruns = &reruns;
    services.root = [&] { return library.path(); };
    services.owner = QStringLiteral("Owner");
    ReadingPane pane(services);
    pane.resize(880, 700);
    pane.show();
    QApplication::processEvents();
    std::vector<double> open;
    int laidOut = 0;
    for (int i = 0; i < 20; ++i) {
        StreamNote note = *NoteParser::streamNote(notes[i % 2], NoteKind::Call);
        FirstTurnsPaint clock;
        clock.view = pane.transcript();
        pane.transcript()->installEventFilter(&clock);
        clock.since.start();
        pane.setNote(note);
        const qint64 setAt = clock.since.nsecsElapsed();
        qint64 bodyAt = -1;
        while (clock.at < 0 && clock.since.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (bodyAt < 0 && pane.body()) bodyAt = clock.since.nsecsElapsed();
        }
        if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
            std::printf("  open %d: setNote %.2f ms, body after %.2f ms, paint after %.2f ms\n", i, double(setAt) / 1e6,
                        double(bodyAt) / 1e6, double(clock.at) / 1e6);
        pane.transcript()->removeEventFilter(&clock);
        open.push_back(double(clock.at) / 1e6);
        laidOut = pane.transcript()->measuredRows();
    }

    // Ticks with the played turn on screen: the playhead walks the first
    // turns, which stay in view.
    std::vector<double> ticks, tickCpu, turnTicks, turnCpu;
    for (int i = 0; i < 2000; ++i) {
        const double playhead = 0.5 + (i % 40) * 0.5;
        const QList<int> before = pane.transcript()->playingRows();
        QElapsedTimer t;
        t.start();
        const double cpuAt = threadCpuMs();
        pane.transcript()->setPlayhead(playhead);
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        const double cpu = threadCpuMs() - cpuAt;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ticks.push_back(ms);
        tickCpu.push_back(cpu);
        if (pane.transcript()->playingRows() != before) {
            turnTicks.push_back(ms);
            turnCpu.push_back(cpu);
        }
    }

    if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
        std::vector<int> order(ticks.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return ticks[a] > ticks[b]; });
        for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
            std::printf("  slow tick %d: %.3f ms, CPU %.3f ms\n", order[i], ticks[order[i]], tickCpu[order[i]]);
    }
    const double parseMs = median(parse), openMs = median(open);
    const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    std::printf("parse (NoteParser::body, median of 20): %.2f ms\n", parseMs);
    std::printf("open to first paint with turns (median of 20): %.2f ms\n", openMs);
    std::printf("ratio: %.2fx (goal: within 3x)\n", openMs / parseMs);
    std::printf("rows laid out at first paint: %d of 2000\n", laidOut);
    const size_t slowest = size_t(std::max_element(ticks.begin(), ticks.end()) - ticks.begin());
    std::printf("tick with repaint over 2000 ticks: median %.3f ms, worst %.3f ms (goal: both under 2 ms)\n",
                median(ticks), worst(ticks));
    std::printf("  thread CPU per tick: median %.3f ms, worst %.3f ms; in the slowest tick %.3f ms\n", median(tickCpu),
                worst(tickCpu), tickCpu[slowest]);
    std::printf("  the %zu ticks that change the played turn: wall median %.3f ms, worst %.3f ms; "
                "CPU median %.3f ms, worst %.3f ms\n",
                turnTicks.size(), median(turnTicks), worst(turnTicks), median(turnCpu), worst(turnCpu));
    return 0;
}
