#include "QuitRoutine.h"

#include "Log.h"
#include "ProcessQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <exception>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Written by the signal handler, read on the GUI thread: the classic
// self-pipe, since nothing else may run inside a handler.
int quitRoutineSignalPipe[2] = {-1, -1};

void quitRoutineHandler(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(quitRoutineSignalPipe[1], &byte, 1);
}
}  // namespace

QuitRoutine::QuitRoutine(QObject* parent) : QObject(parent) {}

QuitRoutine::~QuitRoutine() {
    if (m_ran) ProcessQuit::reset();
    if (m_notifier) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &plain, nullptr);
        delete m_notifier;
        ::close(quitRoutineSignalPipe[0]);
        ::close(quitRoutineSignalPipe[1]);
        quitRoutineSignalPipe[0] = quitRoutineSignalPipe[1] = -1;
    }
}

void QuitRoutine::addStop(const QString& name, std::function<void()> stop) { m_stops.emplace_back(name, std::move(stop)); }

void QuitRoutine::installSignalHandlers() {
    if (m_notifier) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitRoutineSignalPipe) != 0) {
        Log::line(QStringLiteral("cannot catch quit signals"));
        return;
    }
    ::fcntl(quitRoutineSignalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(quitRoutineSignalPipe[0], QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitRoutine::onSignal);
    struct sigaction action {};
    action.sa_handler = quitRoutineHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void QuitRoutine::onSignal() {
    char byte = 0;
    if (::read(quitRoutineSignalPipe[0], &byte, 1) == 1)
        Log::line(QStringLiteral("quitting on signal %1").arg(int(byte)));
    quit();
}

void QuitRoutine::runStops() {
    if (m_ran) return;
    m_ran = true;
    // First, so that no run starts a server or a download the stops below
    // would have to end again.
    ProcessQuit::begin();
    for (auto& [name, stop] : m_stops) {
        try {
            stop();
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("%1 failed while quitting: %2").arg(name, QString::fromUtf8(error.what())));
        }
    }
    emit finished();
}

void QuitRoutine::quit() {
    runStops();
    if (m_exit) {
        m_exit(0);
        return;
    }
    // A wait no stop reaches (a worker in a call that ignores its stop) must
    // not keep the process: the exit is done by then in every other case.
    std::thread([] {
        std::this_thread::sleep_for(exitBound);
        // Plain write: the program's own objects may be going away by now.
        static const char line[] = "Quillory: still not ended after quitting, ending now\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(0);
    }).detach();
    QCoreApplication::exit(0);
}

#include "moc_QuitRoutine.cpp"
