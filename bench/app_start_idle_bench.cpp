// The real program as the owner starts it, against plain Qt programs, in one
// run; each program named on the command line is measured side by side (an
// older build beside this one, say):
//   start: process start to its first top-level window mapped on the X server,
//          on libraries of 0, 10,000 and 20,000 notes (BenchLibrary), median of
//          `runs`, against a minimal Qt window (goal: at 20,000 notes within
//          1.5x the empty library's);
//   idle:  CPU share of one core (utime + stime from /proc/<pid>/stat) over the
//          first `seconds` after start-up settles (the program's CPU time
//          stands still for two seconds) and over the `seconds` after,
//          without and with an Ollama listener (the tests' fake) on the
//          default port, each with and without a sound server to reach,
//          against a minimal Qt tray program (goal: under 0.05 %), with the
//          threads' wakes per second beside it; medians of `runs`;
//   quit:  SIGTERM as soon as the first window is mapped, while start-up's
//          index rebuild reads the library, to the process's end, on
//          libraries of 10,000, 20,000 and 50,000 notes, on an idle machine
//          and with every CPU the bench may use kept busy by a spinning
//          process, median and largest of `runs` (goal: within 0.5 s); after
//          each quit INDEX.md and the pages are checked whole.
// Everything runs in a network namespace of its own when the bench may make
// one (root), so the listener and the program's ports meet nobody else's.
// Pin it (taskset) on a shared machine: the programs and the spinners inherit
// the CPUs.
//   build/release/bench/app_start_idle_bench [start|idle|quit|all] [runs] [seconds] [program...]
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
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>
#include <tuple>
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
const QString kSpin = QStringLiteral("--spin");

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
    explicit Home(int notes) : m_notes(notes) {
        const QString library = path() + QStringLiteral("/Documents/Quillory");
        QDir().mkpath(path() + QStringLiteral("/Documents"));
        if (notes > 0) {
            const auto made = BenchLibrary::make(notes);
            if (!QDir().rename(made->path(), library)) qFatal("cannot move the library");
        }
    }
    QString path() const { return m_dir.path(); }
    QString library() const { return path() + QStringLiteral("/Documents/Quillory"); }
    int notes() const { return m_notes; }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/quillory-home-XXXXXX")};
    int m_notes;
};

// One launch of a program in `home`, on the session bus `bus`.
class Launch {
public:
    // `soundServer` empty: the bench's own; else the address the program tries.
    Launch(const QString& program, const QString& home, const QString& bus, const QString& soundServer = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!soundServer.isEmpty()) env.insert(QStringLiteral("PULSE_SERVER"), soundServer);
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
    bool waitForFinished(int ms) { return m_process.waitForFinished(ms); }

private:
    QProcess m_process;
    QString m_program;
};

// Starts `launch` and returns the milliseconds to the first top-level window
// it maps; -1 when none comes within a minute.
double startUntilWindow(Launch& launch) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) qFatal("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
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

double startToWindow(const QString& program, const Home& home, const QString& bus) {
    Launch launch(program, home.path(), bus);
    return startUntilWindow(launch);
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

struct IdleFigures {
    std::vector<double> first, after, firstWakes, afterWakes, settled;
};

void benchIdle(const QStringList& programs, int runs, int seconds) {
    QStringList all = {kMinimalTray};
    all += programs;
    const QTemporaryDir nowhere(QDir::tempPath() + QStringLiteral("/no-sound-server-XXXXXX"));
    const QString noSoundServer = QStringLiteral("unix:") + nowhere.path() + QStringLiteral("/native");
    // (program, sound server reachable) per Ollama listener.
    std::map<std::tuple<bool, int, bool>, IdleFigures> figures;
    for (int run = 0; run < runs; ++run) {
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
            std::vector<std::pair<int, bool>> which;
            for (int program = 0; program < all.size(); ++program) {
                for (const bool sound : {true, false}) {
                    if (program == 0 && !sound) continue;  // the minimal program asks no sound server
                    homes.push_back(std::make_unique<Home>(0));
                    buses.push_back(std::make_unique<PrivateDBus>());
                    launches.push_back(std::make_unique<Launch>(all[program], homes.back()->path(), buses.back()->address(),
                                                                sound ? QString() : noSoundServer));
                    launches.back()->start();
                    which.emplace_back(program, sound);
                }
            }
            // Start-up itself is not idle: each program's first window opens
            // once its CPU time has stood still for two seconds (at least 5 s,
            // at most 30 s after its launch; programs starting side by side
            // on few CPUs take longer), and the second follows the first.
            struct Watch {
                BenchWakes wakes;
                std::vector<double> cpuBySecond;
                int opened = -1;  // the second the first window opened
                double cpu[3] = {0, 0, 0};
                qint64 wakeCount[3] = {0, 0, 0};
            };
            std::vector<Watch> watches(launches.size());
            for (int second = 1;; ++second) {
                QThread::sleep(1);
                bool done = true;
                for (size_t i = 0; i < launches.size(); ++i) {
                    Watch& w = watches[i];
                    w.wakes.sample(launches[i]->pid());
                    const double cpu = benchCpuSeconds(launches[i]->pid());
                    w.cpuBySecond.push_back(cpu);
                    const size_t n = w.cpuBySecond.size();
                    const bool still = n >= 3 && w.cpuBySecond[n - 3] == cpu;
                    if (w.opened < 0 && second >= 5 && (still || second >= 30)) w.opened = second;
                    for (int mark = 0; mark < 3; ++mark) {
                        if (w.opened >= 0 && second == w.opened + mark * seconds) {
                            w.cpu[mark] = cpu;
                            w.wakeCount[mark] = w.wakes.total();
                        }
                    }
                    done = done && w.opened >= 0 && second >= w.opened + 2 * seconds;
                }
                if (done) break;
            }
            for (size_t i = 0; i < launches.size(); ++i) {
                const Watch& w = watches[i];
                IdleFigures& f = figures[{listener, which[i].first, which[i].second}];
                f.first.push_back(100.0 * (w.cpu[1] - w.cpu[0]) / seconds);
                f.after.push_back(100.0 * (w.cpu[2] - w.cpu[1]) / seconds);
                f.firstWakes.push_back(double(w.wakeCount[1] - w.wakeCount[0]) / seconds);
                f.afterWakes.push_back(double(w.wakeCount[2] - w.wakeCount[1]) / seconds);
                f.settled.push_back(w.opened);
            }
            launches.clear();
            while (!buses.empty()) buses.pop_back();  // each puts back the address it found
            if (ollama) {
                ollama->terminate();
                ollama->waitForFinished(5000);
            }
            std::printf("idle run %d of %d %s an Ollama listener done\n", run + 1, runs, listener ? "with" : "without");
            std::fflush(stdout);
        }
    }
    for (const bool listener : {false, true}) {
        std::printf("idle %s an Ollama listener, %% of one core, median of %d (goal < 0.05):\n",
                    listener ? "with" : "without", runs);
        std::printf("  %-60s %6s %10s %10s %12s %12s %8s\n", "program", "sound", "first", "after", "wakes/s 1st",
                    "wakes/s aft", "settled");
        for (const auto& [key, f] : figures) {
            if (std::get<0>(key) != listener) continue;
            std::printf("  %-60s %6s %10.4f %10.4f %12.2f %12.2f %7.0fs\n", qPrintable(label(all[std::get<1>(key)])),
                        std::get<2>(key) ? "yes" : "no", median(f.first), median(f.after), median(f.firstWakes),
                        median(f.afterWakes), median(f.settled));
        }
    }
    std::fflush(stdout);
}

// What a whole library looks like after a quit: "INDEX.md" begins with its
// heading and ends with a line feed, every page begins with its front matter,
// and no temporary copy of a write is left beside them. Empty when all holds.
QString tornFiles(const Home& home) {
    const QDir library(home.library());
    QStringList torn;
    const QString index = library.filePath(QStringLiteral("INDEX.md"));
    if (QFile::exists(index)) {
        QFile file(index);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (!text.startsWith("# Quillory Index\n") || !text.endsWith('\n')) torn << QStringLiteral("INDEX.md");
    }
    for (const QString& folder : {QStringLiteral("."), QStringLiteral("People"), QStringLiteral("Projects")}) {
        const QDir dir(library.filePath(folder));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            if (!name.endsWith(QLatin1String(".md"))) {
                torn << folder + QLatin1Char('/') + name;
                continue;
            }
            if (folder == QLatin1String(".")) continue;
            QFile page(dir.filePath(name));
            if (!page.open(QIODevice::ReadOnly) || !page.read(4).startsWith("---\n")) torn << folder + QLatin1Char('/') + name;
        }
    }
    return torn.join(QStringLiteral(", "));
}

// Milliseconds from SIGTERM, sent as soon as the program maps its first
// window, to the process's end; -1 when it maps none or does not end within
// two minutes.
double quitAfterStart(const QString& program, const Home& home, const QString& bus) {
    Launch launch(program, home.path(), bus);
    if (startUntilWindow(launch) < 0) return -1;
    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(launch.pid()), SIGTERM);
    if (!launch.waitForFinished(120000)) return -1;
    return double(quitting.nsecsElapsed()) / 1e6;
}

// A launch that runs until start-up's rebuild has written "INDEX.md" (the
// bench's libraries start without one), as the owner's last start left it.
void rebuildOnce(const QString& program, const Home& home, const QString& bus) {
    QFile::remove(QDir(home.library()).filePath(QStringLiteral("INDEX.md")));
    Launch launch(program, home.path(), bus);
    launch.start();
    const QDeadlineTimer deadline(600000);
    while (!QFile::exists(QDir(home.library()).filePath(QStringLiteral("INDEX.md"))) && !deadline.hasExpired())
        QThread::msleep(100);
}

int cpusToUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return int(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

void benchQuit(const QStringList& programs, int runs, const QString& bus) {
    std::vector<std::unique_ptr<Home>> homes;
    for (const int notes : {10000, 20000, 50000}) {
        std::printf("making a library of %d notes...\n", notes);
        std::fflush(stdout);
        homes.push_back(std::make_unique<Home>(notes));
    }
    struct Row {
        std::vector<std::vector<double>> times;  // per library
        QStringList torn;
    };
    std::map<std::pair<bool, int>, Row> rows;  // (loaded, program)
    for (int program = 0; program < programs.size(); ++program) {
        for (const auto& home : homes) rebuildOnce(programs[program], *home, bus);
        for (const bool loaded : {false, true}) {
            Row& row = rows[{loaded, program}];
            row.times.resize(homes.size());
            std::vector<std::unique_ptr<QProcess>> spinners;
            if (loaded) {
                for (int cpu = 0; cpu < cpusToUse(); ++cpu) {
                    spinners.push_back(std::make_unique<QProcess>());
                    spinners.back()->start(QCoreApplication::applicationFilePath(), {kSpin});
                }
            }
            for (int run = 0; run < runs; ++run) {
                for (size_t h = 0; h < homes.size(); ++h) {
                    const double ms = quitAfterStart(programs[program], *homes[h], bus);
                    row.times[h].push_back(ms < 0 ? 1e9 : ms);
                    const QString torn = tornFiles(*homes[h]);
                    if (!torn.isEmpty()) row.torn << QStringLiteral("%1 notes: %2").arg(homes[h]->notes()).arg(torn);
                }
            }
            for (auto& spinner : spinners) spinner->kill();
            for (auto& spinner : spinners) spinner->waitForFinished(5000);
        }
    }
    std::printf("quit right after the window shows, ms, median / largest of %d (goal < 500); %d CPUs, loaded = "
                "a spinning process on each:\n",
                runs, cpusToUse());
    std::printf("  %-60s %7s %17s %17s %17s  %s\n", "program", "load", "10,000", "20,000", "50,000", "files");
    for (const auto& [key, row] : rows) {
        std::printf("  %-60s %7s", qPrintable(programs[key.second]), key.first ? "loaded" : "idle");
        for (const auto& times : row.times)
            std::printf(" %8.0f / %6.0f", median(times), *std::max_element(times.begin(), times.end()));
        std::printf("  %s\n", row.torn.isEmpty() ? "whole" : qPrintable(QStringLiteral("torn: ") + row.torn.join(QStringLiteral("; "))));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == kSpin) {
        std::atomic<unsigned long> spins{0};
        for (;;) spins.fetch_add(1, std::memory_order_relaxed);
    }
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
    if (what == QStringLiteral("idle") || what == QStringLiteral("all")) benchIdle(programs, runs, seconds);
    if (what == QStringLiteral("quit") || what == QStringLiteral("all")) benchQuit(programs, runs, bus.address());
    XCloseDisplay(keepAlive);
    return 0;
}
