#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Tells when a note's run may have begun or ended in any process: a lock
// file of "call-runs" (NoteRunLock) made, removed, or closed by its writer,
// as a killed process's is. Watched with inotify on the thread that makes
// it, which needs an event loop; `changed` runs there, once for each batch
// of changes. Without inotify it tells nothing.
class NoteRunWatch {
public:
    explicit NoteRunWatch(std::function<void()> changed);
    ~NoteRunWatch();
    NoteRunWatch(const NoteRunWatch&) = delete;
    NoteRunWatch& operator=(const NoteRunWatch&) = delete;

    bool watching() const { return m_fd >= 0; }

private:
    void onEvents();

    std::function<void()> m_changed;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
