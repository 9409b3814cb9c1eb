// Start latency of automatic recording and the idle cost of the running
// program, on a private PulseAudio daemon.
//
//   build/release/bench/capture_controller_bench [trials (0: idle only)] [idle seconds]
//
// Latency: a fake caller (parecord with a call application's id) opens the
// microphone at a random moment, `trials` times for each poll interval (2 s
// and 0.25 s); the time to the call's start (recording adopted) and from
// there to the first frame in "mic.caf", in poll intervals. Idle: the real
// program as the principal app with nobody on the microphone; its CPU time
// as a share of one core.
#include "BenchProcess.h"
#include "AudioServer.h"
#include "CaptureController.h"
#include "PrivateDBus.h"
#include "PrivatePulseServer.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

template <typename F> bool benchSpin(F condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

qint64 micFrames(const QString& temp) {
    for (const QString& dir : QDir(temp).entryList({QStringLiteral("quillory-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QFileInfo mic(temp + u'/' + dir + QStringLiteral("/mic.caf"));
        if (mic.exists()) return mic.size();
    }
    return -1;
}

void report(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("%-44s median %.3f  worst %.3f  (n=%zu)\n", what, median, values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillory-bench-XXXXXX"));
    TempHome::redirectProcess(home.path());
    QCoreApplication app(argc, argv);
    const int trials = argc > 1 ? std::max(0, atoi(argv[1])) : 20;  // 0: the idle measurement alone
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 120;
    qputenv("TMPDIR", home.filePath(QStringLiteral("tmp")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("tmp")));

    PrivatePulseServer pulse;
    QString error;
    if (!pulse.start(&error)) {
        std::fprintf(stderr, "no private PulseAudio: %s\n", qPrintable(error));
        return 1;
    }
    AudioServer::shared().waitUntilConnected(std::chrono::seconds(15));
    pulse.pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PrivatePulseServer::virtualMic)});
    // With QUILLORY_BENCH_FEED_MIC set, a tone plays into the microphone all
    // along, so its device never idles between trials.
    if (qEnvironmentVariableIsSet("QUILLORY_BENCH_FEED_MIC"))
        pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=micfeed"),
                     QStringLiteral("frequency=440")});

    for (const double interval : {2.0, 0.25}) {
        if (trials == 0) break;
        std::vector<double> toStart, toFrame;
        for (int trial = 0; trial < trials; ++trial) {
            CaptureController::Services services;
            services.root = [root = home.filePath(QStringLiteral("Library"))] { return root; };
            services.settings = Settings::atFile(home.filePath(QStringLiteral("bench.ini")));
            services.timing.pollInterval = interval;
            services.timing.healthPeriod = std::chrono::hours(1);
            CaptureController controller(std::move(services));
            controller.startDetector();
            // A random moment within a poll interval, after the detector's first poll.
            const int wait = int(interval * 1000) + int(QRandomGenerator::global()->bounded(int(interval * 1000)));
            benchSpin([] { return false; }, wait);

            QProcess caller;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PULSE_PROP"), QStringLiteral("application.id=us.zoom.Zoom"));
            caller.setProcessEnvironment(env);
            caller.setStandardOutputFile(QProcess::nullDevice());
            QElapsedTimer clock;
            caller.start(QStringLiteral("parecord"), {QStringLiteral("--device=virtmic"), home.filePath(QStringLiteral("caller.wav"))});
            clock.start();
            // The channel file appears with its header when the recording
            // opens; its first growth is the first frame on disk.
            const QString temp = home.filePath(QStringLiteral("tmp"));
            qint64 header = -1;
            double framed = -1;
            auto watchFile = [&] {
                const qint64 size = micFrames(temp);
                if (header < 0) header = size;
                else if (framed < 0 && size > header) framed = double(clock.nsecsElapsed()) / 1e9;
            };
            if (!benchSpin([&] { watchFile(); return controller.isRecording(); }, 30000)) {
                std::fprintf(stderr, "trial %d: no recording\n", trial);
                continue;
            }
            const double started = double(clock.nsecsElapsed()) / 1e9;
            benchSpin([&] { watchFile(); return framed >= 0; }, 10000);
            toStart.push_back(started / interval);
            toFrame.push_back(framed - started);
            caller.terminate();
            caller.waitForFinished(5000);
            controller.discardCurrent();
            CaptureController::waitForBackgroundWork();
        }
        std::printf("poll interval %.2f s\n", interval);
        report("  caller to call start (poll intervals)", toStart);
        report("  call start to first mic frame (seconds)", toFrame);
        std::fflush(stdout);
    }

    // Idle: the real program, nobody on the microphone.
    PrivateDBus bus;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUILLORY_TEST_RUN"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../Sources/quillory");
    program.start(binary, {});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(binary));
        return 1;
    }
    benchSpin([] { return false; }, 30000);  // start-up: library index and scan, reprocessing scan
    const double before = benchCpuSeconds(program.processId());
    QElapsedTimer wall;
    wall.start();
    benchSpin([] { return false; }, idleSeconds * 1000);
    const double used = benchCpuSeconds(program.processId()) - before;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::printf("idle principal app: %.3f s CPU in %.1f s = %.4f %% of one core\n", used, seconds, 100.0 * used / seconds);
    program.terminate();
    program.waitForFinished(20000);
    return 0;
}
