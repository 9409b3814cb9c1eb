#include "PulseSocketWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <pulse/mainloop-api.h>

#include <sys/inotify.h>
#include <unistd.h>

PulseSocketWatch::PulseSocketWatch(pa_mainloop_api* api, std::function<void()> appeared)
    : m_api(api), m_appeared(std::move(appeared)) {}

PulseSocketWatch::~PulseSocketWatch() { disarm(); }

QStringList PulseSocketWatch::socketPaths(const QString& server, const QString& runtimePath, const QString& runtimeDir) {
    QStringList paths;
    if (!server.trimmed().isEmpty()) {
        for (QString entry : server.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            // "{machine}" limits an entry to one machine; the address follows.
            if (entry.startsWith(QLatin1Char('{'))) {
                const qsizetype close = entry.indexOf(QLatin1Char('}'));
                if (close < 0) continue;
                entry = entry.mid(close + 1);
            }
            if (entry.startsWith(QLatin1String("unix:"))) entry = entry.mid(5);
            if (entry.startsWith(QLatin1Char('/'))) paths << QDir::cleanPath(entry);
        }
        return paths;
    }
    if (!runtimePath.isEmpty()) return {QDir::cleanPath(runtimePath + QStringLiteral("/native"))};
    if (!runtimeDir.isEmpty()) return {QDir::cleanPath(runtimeDir + QStringLiteral("/pulse/native"))};
    return {};
}

void PulseSocketWatch::arm() {
    const QStringList sockets = socketPaths(qEnvironmentVariable("PULSE_SERVER"), qEnvironmentVariable("PULSE_RUNTIME_PATH"),
                                            qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // Watching anew would miss what happens in between.
    if (armed() && sockets == m_sockets) return;
    watch(sockets);
}

void PulseSocketWatch::watch(const QStringList& sockets) {
    disarm();
    m_sockets = sockets;
    if (m_sockets.isEmpty()) return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    for (const QString& socket : m_sockets) {
        // The deepest folder that is there, waiting for the next name on the way.
        QFileInfo awaited(socket);
        while (!awaited.absoluteDir().exists() && !awaited.absoluteDir().isRoot())
            awaited.setFile(awaited.absolutePath());
        const int watch = ::inotify_add_watch(m_fd, QFile::encodeName(awaited.absolutePath()).constData(),
                                              IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
        if (watch >= 0) m_awaited[watch] << awaited.fileName();
    }
    m_event = m_api->io_new(
        m_api, m_fd, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
            static_cast<PulseSocketWatch*>(self)->onEvents();
        },
        this);
}

void PulseSocketWatch::disarm() {
    if (m_event) m_api->io_free(m_event);
    m_event = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_awaited.clear();
}

void PulseSocketWatch::onEvents() {
    alignas(inotify_event) char buffer[4096];
    bool onTheWay = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
                onTheWay = true;
                continue;
            }
            const auto awaited = m_awaited.find(event->wd);
            if (event->len > 0 && awaited != m_awaited.end() &&
                awaited->second.contains(QFile::decodeName(event->name)))
                onTheWay = true;
        }
    }
    if (!onTheWay) return;
    // A folder on the way (or the socket) came: watch from there on.
    const QStringList sockets = m_sockets;
    watch(sockets);
    for (const QString& socket : sockets) {
        if (QFileInfo::exists(socket)) {
            if (m_appeared) m_appeared();
            return;
        }
    }
}
