#include "NoteRunWatch.h"

#include "AtomicFile.h"
#include "NoteRunLock.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

NoteRunWatch::NoteRunWatch(std::function<void()> changed) : m_changed(std::move(changed)) {
    const QString folder = NoteRunLock::folder();
    if (!AtomicFile::makeFolders(folder)) return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    // A holder opens its file for writing: its close, the kill of its
    // process among them, is the lock let go. Lookers open it to read.
    if (::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                            IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { onEvents(); });
}

NoteRunWatch::~NoteRunWatch() {
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
}

void NoteRunWatch::onEvents() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    while (::read(m_fd, buffer, sizeof buffer) > 0) any = true;
    if (any && m_changed) m_changed();
}
