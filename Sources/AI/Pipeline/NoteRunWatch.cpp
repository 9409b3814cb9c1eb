#include "NoteRunWatch.h"

#include "AtomicFile.h"
#include "NoteRunLock.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

NoteRunWatch::NoteRunWatch(std::function<void()> changed, std::chrono::milliseconds poll)
    : m_changed(std::move(changed)), m_poll(std::make_unique<QTimer>()) {
    m_poll->setInterval(poll);
    QObject::connect(m_poll.get(), &QTimer::timeout, m_poll.get(), [this] {
        if (m_changed) m_changed();
    });
    const QString folder = NoteRunLock::folder();
    if (AtomicFile::makeFolders(folder)) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A holder opens its file for writing and writes who it is: its close,
    // the kill of its process among them, is the lock let go. Lookers open
    // it to read, which tells nothing.
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                         IN_CREATE | IN_MODIFY | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        // Nothing tells of a lock file: the poll alone does.
        m_unknown = true;
        m_poll->start();
        return;
    }
    // Looked at once, after the watch begins; from then on the events say
    // which lock files are there, so the window's thread reads no folder.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden))
        m_files.insert(name);
    pollWhileLocked();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { onEvents(); });
}

NoteRunWatch::~NoteRunWatch() {
    m_notifier.reset();
    m_poll.reset();
    if (m_fd >= 0) ::close(m_fd);
}

bool NoteRunWatch::polling() const { return m_poll->isActive(); }

void NoteRunWatch::pollWhileLocked() {
    if (m_unknown || !m_files.isEmpty()) {
        if (!m_poll->isActive()) m_poll->start();
    } else {
        m_poll->stop();
    }
}

void NoteRunWatch::onEvents() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    ssize_t n;
    while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
        any = true;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            // Events were lost: which files are there is no longer known.
            if (event.mask & IN_Q_OVERFLOW) m_unknown = true;
            if (!event.len) continue;
            const QString file = QFile::decodeName(QByteArray(name, int(::strnlen(name, event.len))));
            if (!file.endsWith(QLatin1String(".lock"))) continue;
            // A holder that lets go removes its file before it closes it:
            // the close says nothing of the file being there.
            if (event.mask & (IN_DELETE | IN_MOVED_FROM)) m_files.remove(file);
            else if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_MODIFY)) m_files.insert(file);
        }
    }
    if (!any) return;
    pollWhileLocked();
    if (m_changed) m_changed();
}
