// The main window on a large library, under an X server (Xvfb):
//   start: the window's construction to its first painted frame with rows
//          and to its whole list, against StreamStore::scan of the same notes,
//          the two taken in turn for several runs; medians (goal: first rows
//          within 1.5x the scan at 10,000 notes, within 0.5 s at 50,000). Other
//          builds of this bench named after the runs start their windows in
//          turn with this one's, so two builds compare side by side;
//   scroll: the list page by page, frame time p50, p95, max (goal: p95 < 16 ms);
//   idle: the open window untouched, CPU share of one core, also with the
//         recording banner up (goal: under 0.2 %).
//   DISPLAY=:N QT_QPA_PLATFORM=xcb build/release/bench/main_window_bench [notes] [idle seconds] [runs] [other builds...]
// Run it on a session bus (dbus-run-session) as the desktop has one; without
// one, Qt starts a bus of its own inside the timed start. Idle seconds 0 stops
// after the start; MAIN_WINDOW_BENCH_SHOTS=<folder> saves the window as it
// shows and at its first rows and with its list filled.
#include "BenchLibrary.h"
#include "LibraryNoteActions.h"
#include "Log.h"
#include "MainWindow.h"
#include "StreamStore.h"
#include "ShellShots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds, sleeping between events: a busy
// wait would take a core from the scan it waits for.
template <typename Done> void waitFor(Done done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake;  // the deadline ends the wait even when no other event comes
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void benchWait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Paints of the list's viewport, with their times.
class PaintClock : public QObject {
public:
    QElapsedTimer since;
    qint64 firstRowsPaint = -1;
    const QAbstractItemModel* model = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstRowsPaint < 0 && model && model->rowCount() > 0) {
            const bool handled = QObject::eventFilter(watched, event);
            firstRowsPaint = since.nsecsElapsed();
            return handled;
        }
        return false;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

}  // namespace

// The window's services over the bench library.
struct WindowServices {
    LibraryNoteActions actions;
    ShellShots::Capture capture;
    SettingsRoute route;
    MainWindow::Services services;
    explicit WindowServices(const QString& root) {
        services.actions = &actions;
        services.capture = &capture;
        services.route = &route;
        services.root = [root] { return root; };
        services.owner = QStringLiteral("Owner");
        services.arguments = [] { return QStringList{QStringLiteral("quillory")}; };
    }
};

// One start in this process: the scan alone, then a window from its
// construction to its first painted rows. Prints the figures on one line.
int startOnce(const QString& root) {
    StreamStore::scan(root);  // the file cache warm for both
    QElapsedTimer scanTimer;
    const double scanCpu0 = cpuSeconds();
    scanTimer.start();
    StreamStore::scan(root);
    const double scanMs = double(scanTimer.nsecsElapsed()) / 1e6;
    const double scanCpuMs = (cpuSeconds() - scanCpu0) * 1e3;

    WindowServices served(root);
    const MainWindow::Services& services = served.services;
    PaintClock paints;
    const double startCpu0 = cpuSeconds();
    paints.since.start();
    MainWindow window(services);
    paints.model = window.noteList()->model();
    window.noteList()->viewport()->installEventFilter(&paints);
    qint64 published = -1, filled = -1;
    QObject::connect(&window.state().store(), &StreamStore::notesChanged, [&] {
        if (published < 0) published = paints.since.nsecsElapsed();
        if (filled < 0 && window.state().store().published()) filled = paints.since.nsecsElapsed();
    });
    window.open();
    // For looking: the window as it first shows, and with the list filled.
    const QString shots = qEnvironmentVariable("MAIN_WINDOW_BENCH_SHOTS");
    if (!shots.isEmpty()) {
        QApplication::processEvents();
        window.grab().save(shots + QStringLiteral("/shown.png"));
    }
    waitFor([&] { return paints.firstRowsPaint >= 0; }, 60000);
    const int firstRows = window.noteList()->model()->rowCount();
    if (!shots.isEmpty()) window.grab().save(shots + QStringLiteral("/first-rows.png"));
    const double startCpuMs = (cpuSeconds() - startCpu0) * 1e3;
    waitFor([&] { return filled >= 0; }, 60000);
    if (!shots.isEmpty()) {
        benchWait(1500);
        window.grab().save(shots + QStringLiteral("/filled.png"));
    }
    std::printf("%.3f %.3f %.3f %d %.3f %.3f %.3f\n", scanMs, double(published) / 1e6, double(paints.firstRowsPaint) / 1e6,
                firstRows, scanCpuMs, startCpuMs, double(filled) / 1e6);
    return paints.firstRowsPaint < 0 ? 1 : 0;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Log::setSink([](const QString&) {});
    if (argc > 2 && QByteArray(argv[1]) == "--start") return startOnce(QString::fromLocal8Bit(argv[2]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 7);
    QStringList builds = {QCoreApplication::applicationFilePath()};
    for (int i = 4; i < argc; ++i) builds << QString::fromLocal8Bit(argv[i]);
    std::printf("making %d notes...\n", count);
    std::fflush(stdout);
    const auto dir = BenchLibrary::make(count);
    const QString root = dir->path();
    StreamStore::scan(root);  // warm the file cache for both measurements

    WindowServices served(root);
    const MainWindow::Services& services = served.services;

    // Each run a fresh process: the program's window is the first of its
    // process, and what Qt sets up once (fonts, style, X resources) counts.
    // The builds take turns within each run.
    struct Figures {
        std::vector<double> scans, paintsMs, filledMs, ratios, cpuRatios;
    };
    std::vector<Figures> figures(size_t(builds.size()));
    for (int run = 0; run < runs; ++run) {
        for (qsizetype b = 0; b < builds.size(); ++b) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(builds[b], {QStringLiteral("--start"), root});
            if (!child.waitForFinished(120000) || child.exitCode() != 0) qFatal("start run %d failed", run + 1);
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() < 6) qFatal("start run %d gave no figures", run + 1);
            // A build from before the first rows came on their own fills the
            // list at its first publish.
            const double scanMs = fields[0].toDouble(), startMs = fields[2].toDouble();
            const double filledMs = fields.size() > 6 ? fields[6].toDouble() : fields[1].toDouble();
            const double scanCpuMs = fields[4].toDouble(), startCpuMs = fields[5].toDouble();
            std::printf("start %d, build %lld: %s rows at first paint after %.1f ms (CPU %.1f ms); list filled "
                        "after %.1f ms; StreamStore::scan %.1f ms (CPU %.1f ms); ratio %.2f, CPU ratio %.2f\n",
                        run + 1, qlonglong(b), fields[3].constData(), startMs, startCpuMs, filledMs, scanMs, scanCpuMs,
                        startMs / scanMs, startCpuMs / scanCpuMs);
            std::fflush(stdout);
            Figures& f = figures[size_t(b)];
            f.cpuRatios.push_back(startCpuMs / scanCpuMs);
            f.scans.push_back(scanMs);
            f.paintsMs.push_back(startMs);
            f.filledMs.push_back(filledMs);
            f.ratios.push_back(startMs / scanMs);
        }
    }
    for (qsizetype b = 0; b < builds.size(); ++b) {
        const Figures& f = figures[size_t(b)];
        std::printf("start, %s: median over %d runs: first rows painted %.1f ms, list filled %.1f ms, "
                    "StreamStore::scan %.1f ms; ratio median %.2f, min %.2f, max %.2f (goal 1.5); CPU ratio median %.2f\n",
                    qPrintable(builds[b]), runs, median(f.paintsMs), median(f.filledMs), median(f.scans),
                    median(f.ratios), *std::min_element(f.ratios.begin(), f.ratios.end()),
                    *std::max_element(f.ratios.begin(), f.ratios.end()), median(f.cpuRatios));
    }
    std::fflush(stdout);
    if (idleSeconds <= 0) return 0;  // start alone

    auto window = std::make_unique<MainWindow>(services);
    window->open();
    waitFor([&] { return window->state().store().published(); }, 120000);
    benchWait(300);
    QScrollBar* bar = window->noteList()->verticalScrollBar();
    std::vector<double> frames;
    QElapsedTimer frame;
    for (int page = 0; page < 400 && bar->value() < bar->maximum(); ++page) {
        frame.start();
        bar->setValue(bar->value() + bar->pageStep());
        window->noteList()->viewport()->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    std::printf("scroll: %zu pages; frame p50 %.2f ms, p95 %.2f ms, max %.2f ms (goal p95 < 16)\n", frames.size(),
                percentile(frames, 0.5), percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()));
    std::fflush(stdout);

    for (const bool recording : {false, true}) {
        if (recording) {
            CaptureStatus status;
            status.recordingStartedAt = QDateTime::currentDateTimeUtc();
            status.recordingLabel = QStringLiteral("Call Zoom");
            served.capture.current = status;
            emit served.capture.changed();
        }
        benchWait(3000);  // the one-off relayout after the banner appeared
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        benchWait(idleSeconds * 1000);
        const double share = (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
        std::printf("idle%s: %.3f %% of one core over %d s (goal < 0.2 %%)\n", recording ? " with the recording banner" : "",
                    share, idleSeconds);
        std::fflush(stdout);
    }
    return 0;
}
