#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// Tells when a note's run may have begun or ended in any process: a lock
// file of "call-runs" (NoteRunLock) made, written (a lock taken again on a
// file a killed process left makes no file), removed, or closed by its
// writer, as a killed process's is. Watched with inotify on the thread that
// makes it, which needs an event loop; `changed` runs there, once for each
// batch of changes, and every `poll` (kPoll) as well while a lock file is
// there, for what no event tells (a file system that tells nothing of
// another machine's writes). Without inotify it tells only by that poll,
// which then never stops.
class NoteRunWatch {
public:
    static constexpr std::chrono::milliseconds kPoll{2000};

    explicit NoteRunWatch(std::function<void()> changed, std::chrono::milliseconds poll = kPoll);
    ~NoteRunWatch();
    NoteRunWatch(const NoteRunWatch&) = delete;
    NoteRunWatch& operator=(const NoteRunWatch&) = delete;

    bool watching() const { return m_fd >= 0; }
    // The poll runs: a lock file is there, as far as the events tell.
    bool polling() const;

private:
    void onEvents();
    // Polls while a lock file is there, or might be.
    void pollWhileLocked();

    std::function<void()> m_changed;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_poll;
    // The lock files there, by name, as the events tell; unknown without
    // inotify or once events were lost.
    QSet<QString> m_files;
    bool m_unknown = false;
};
