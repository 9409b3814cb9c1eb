// The real program as the owner starts it, against plain Qt programs, in one
// run; each program named on the command line is measured side by side (an
// older build beside this one, say):
//   start: process start to its first top-level window mapped on the X server,
//          on libraries of 0, 10,000 and 20,000 notes (BenchLibrary), median of
//          `runs`, against a minimal Qt window (goal: at 20,000 notes within
//          1.5x the empty library's);
//   idle:  CPU share of one core (utime + stime from /proc/<pid>/stat) over the
//          first `seconds` after start-up settles and over the `seconds`
//          after, without and with an Ollama listener (the tests' fake) on the
//          default port, against a minimal Qt tray program (goal: under 0.05 %),
//          with the threads' wakes per second beside it.
// Everything runs in a network namespace of its own when the bench may make
// one (root), so the listener and the program's ports meet nobody else's.
//   build/release/bench/app_start_idle_bench [start|idle|all] [runs] [seconds] [program...]
#include "BenchProcess.h"
#include "BenchLibrary.h"
#include "PrivateDBus.h"
#include "PrivatePulseServer.h"
#include "PrivateXServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kMinimalWindow = QStringLiteral("--minimal-window");
const QString kMinimalTray = QStringLiteral("--minimal-tray");

// A loopback of the bench's own; false when it may not make one.
bool ownNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A home whose library holds `notes` call notes; launches in it share it, as
// the owner's starts do.
class Home {
public:
    explicit Home(int notes) {
        const QString library = path() + QStringLiteral("/Documents/Quillory");
        QDir().mkpath(path() + QStringLiteral("/Documents"));
        if (notes > 0) {
            const auto made = BenchLibrary::make(notes);
            if (!QDir().rename(made->path(), library)) qFatal("cannot move the library");
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/quillory-home-XXXXXX")};
};

// One launch of a program in `home`, on the session bus `bus`.
class Launch {
public:
    Launch(const QString& program, const QString& home, const QString& bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUILLORY_TEST_RUN"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_program = program;
    }
    ~Launch() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void start() {
        if (m_program == kMinimalWindow || m_program == kMinimalTray)
            m_process.start(QCoreApplication::applicationFilePath(), {m_program});
        else
            m_process.start(m_program, {});
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_program;
};

// Milliseconds from the launch to the first top-level window it maps; -1
// when none comes within a minute.
double startToWindow(const QString& program, const Home& home, const QString& bus) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) qFatal("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    Launch launch(program, home.path(), bus);
    QElapsedTimer clock;
    clock.start();
    launch.start();
    double shown = -1;
    while (shown < 0 && clock.elapsed() < 60000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && shown < 0)
                shown = double(clock.nsecsElapsed()) / 1e6;
        }
        if (shown >= 0) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    XCloseDisplay(display);
    return shown;
}

int minimalProgram(int argc, char** argv, bool tray) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    QSystemTrayIcon icon;
    if (tray) {
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkGray);
        icon.setIcon(QIcon(pixmap));
        icon.show();
    } else {
        window.resize(640, 480);
        window.show();
    }
    return QApplication::exec();
}

QString label(const QString& program) {
    if (program == kMinimalWindow) return QStringLiteral("minimal Qt window");
    if (program == kMinimalTray) return QStringLiteral("minimal Qt tray program");
    return program;
}

void benchStart(const QStringList& programs, int runs, const QString& bus) {
    std::printf("start to window, median of %d (ms):\n", runs);
    std::printf("  %-60s %9s %9s %9s %8s\n", "program", "0 notes", "10,000", "20,000", "20k/0");
    std::fflush(stdout);
    QStringList all = {kMinimalWindow};
    all += programs;
    std::vector<std::unique_ptr<Home>> homes;
    for (const int notes : {0, 10000, 20000}) homes.push_back(std::make_unique<Home>(notes));
    for (const QString& program : all) {
        std::vector<double> row;
        for (size_t size = 0; size < homes.size(); ++size) {
            if (program == kMinimalWindow && size > 0) {
                row.push_back(row.front());
                continue;
            }
            std::vector<double> times;
            // One launch first warms the file cache and brings the library's
            // index up to date, as the owner's last start left it.
            for (int run = 0; run <= runs; ++run) {
                const double ms = startToWindow(program, *homes[size], bus);
                if (run > 0 && ms >= 0) times.push_back(ms);
            }
            row.push_back(median(times));
        }
        std::printf("  %-60s %9.1f %9.1f %9.1f %8.2f\n", qPrintable(label(program)), row[0], row[1], row[2],
                    row[0] > 0 ? row[2] / row[0] : 0.0);
        std::fflush(stdout);
    }
}

void benchIdle(const QStringList& programs, int seconds) {
    QStringList all = {kMinimalTray};
    all += programs;
    for (const bool listener : {false, true}) {
        std::unique_ptr<QProcess> ollama;
        if (listener) {
            ollama = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:11434"));
            env.insert(QStringLiteral("FAKE_OLLAMA_SCRIPT"), QDir::tempPath() + QStringLiteral("/no-script.json"));
            env.insert(QStringLiteral("FAKE_OLLAMA_LOG"), QStringLiteral("/dev/null"));
            ollama->setProcessEnvironment(env);
            ollama->start(QCoreApplication::applicationDirPath() + QStringLiteral("/../Tests/FakeOllama/fake_ollama"),
                          {QStringLiteral("serve")});
            if (!ollama->waitForStarted(10000)) qFatal("no fake Ollama");
            QThread::sleep(1);
        }
        // All programs at once, each in a home and on a bus of its own: they
        // share no files, and none finds another running.
        std::vector<std::unique_ptr<Home>> homes;
        std::vector<std::unique_ptr<PrivateDBus>> buses;
        std::vector<std::unique_ptr<Launch>> launches;
        for (const QString& program : all) {
            homes.push_back(std::make_unique<Home>(0));
            buses.push_back(std::make_unique<PrivateDBus>());
            launches.push_back(std::make_unique<Launch>(program, homes.back()->path(), buses.back()->address()));
            launches.back()->start();
        }
        QThread::sleep(5);  // start-up itself is not idle
        std::vector<double> first, after;
        std::vector<qint64> firstWakes, afterWakes;
        for (auto& launch : launches) {
            first.push_back(benchCpuSeconds(launch->pid()));
            firstWakes.push_back(benchWakes(launch->pid()));
        }
        QThread::sleep(seconds);
        for (auto& launch : launches) {
            after.push_back(benchCpuSeconds(launch->pid()));
            afterWakes.push_back(benchWakes(launch->pid()));
        }
        QThread::sleep(seconds);
        std::printf("idle %s an Ollama listener, %% of one core (goal < 0.05):\n", listener ? "with" : "without");
        std::printf("  %-60s %14s %14s %12s %12s\n", "program", "first", "after", "wakes/s 1st", "wakes/s aft");
        for (size_t i = 0; i < launches.size(); ++i) {
            const double end = benchCpuSeconds(launches[i]->pid());
            const qint64 endWakes = benchWakes(launches[i]->pid());
            std::printf("  %-60s %14.4f %14.4f %12.2f %12.2f\n", qPrintable(label(all[int(i)])),
                        100.0 * (after[i] - first[i]) / seconds, 100.0 * (end - after[i]) / seconds,
                        double(afterWakes[i] - firstWakes[i]) / seconds, double(endWakes - afterWakes[i]) / seconds);
        }
        std::fflush(stdout);
        launches.clear();
        while (!buses.empty()) buses.pop_back();  // each puts back the address it found
        if (ollama) {
            ollama->terminate();
            ollama->waitForFinished(5000);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == kMinimalWindow) return minimalProgram(argc, argv, false);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == kMinimalTray) return minimalProgram(argc, argv, true);
    const bool isolated = ownNetwork();
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString what = arguments.value(1, QStringLiteral("all"));
    const int runs = std::max(1, arguments.value(2, QStringLiteral("7")).toInt());
    const int seconds = std::max(1, arguments.value(3, QStringLiteral("120")).toInt());
    QStringList programs = arguments.mid(4);
    if (programs.isEmpty()) programs << QCoreApplication::applicationDirPath() + QStringLiteral("/../Sources/quillory");
    std::printf("network namespace of its own: %s\n", isolated ? "yes" : "no (the default Ollama port is shared)");

    PrivateDBus bus;
    PrivatePulseServer pulse;
    QString error;
    if (!pulse.start(&error)) {
        std::fprintf(stderr, "no private PulseAudio: %s\n", qPrintable(error));
        return 1;
    }
    // The X server ends with its last client: the bench stays one throughout.
    PrivateXServer x;
    Display* keepAlive = XOpenDisplay(nullptr);
    if (!keepAlive) qFatal("no X display");
    if (what == QStringLiteral("start") || what == QStringLiteral("all")) benchStart(programs, runs, bus.address());
    if (what == QStringLiteral("idle") || what == QStringLiteral("all")) benchIdle(programs, seconds);
    XCloseDisplay(keepAlive);
    return 0;
}
