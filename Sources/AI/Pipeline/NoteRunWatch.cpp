#include "NoteRunWatch.h"

#include "AtomicFile.h"
#include "NoteRunLock.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

NoteRunWatch::NoteRunWatch(std::function<void()> changed, std::chrono::milliseconds poll)
    : m_changed(std::move(changed)), m_poll(std::make_unique<QTimer>()) {
    m_poll->setInterval(poll);
    QObject::connect(m_poll.get(), &QTimer::timeout, m_poll.get(), [this] {
        if (pollWhileLocked() && m_changed) m_changed();
    });
    const QString folder = NoteRunLock::folder();
    if (!AtomicFile::makeFolders(folder)) return;
    pollWhileLocked();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    // A holder opens its file for writing and writes who it is: its close,
    // the kill of its process among them, is the lock let go. Lookers open
    // it to read, which tells nothing.
    if (::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                            IN_CREATE | IN_MODIFY | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { onEvents(); });
}

NoteRunWatch::~NoteRunWatch() {
    m_notifier.reset();
    m_poll.reset();
    if (m_fd >= 0) ::close(m_fd);
}

bool NoteRunWatch::polling() const { return m_poll->isActive(); }

bool NoteRunWatch::pollWhileLocked() {
    const bool locked = !QDir(NoteRunLock::folder()).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden).isEmpty();
    if (!locked) m_poll->stop();
    else if (!m_poll->isActive()) m_poll->start();
    return locked;
}

void NoteRunWatch::onEvents() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    while (::read(m_fd, buffer, sizeof buffer) > 0) any = true;
    if (!any) return;
    pollWhileLocked();
    if (m_changed) m_changed();
}
