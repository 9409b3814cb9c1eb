#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// The library's folders and "INDEX.md" at start-up, on a thread of their own
// so the window opens at once with what is on disk; a failure is logged and
// start-up goes on. Its writes take turns with the page edits
// (LibraryWriteLock). A quit stops it between two files rather than wait for
// the whole library: the next start rebuilds it anyway, and every file it
// wrote is whole.
class LibraryRebuild {
public:
    LibraryRebuild() = default;
    ~LibraryRebuild();
    LibraryRebuild(const LibraryRebuild&) = delete;
    LibraryRebuild& operator=(const LibraryRebuild&) = delete;

    // Returns at once; `done` runs on the rebuild's thread when it ends
    // unstopped. Once per object.
    void start(const QString& root, const QString& owner, std::function<void()> done = {});
    // Blocks until a rebuild started here has ended; at once when none was.
    void wait();
    // Asks a rebuild under way to end at its next file, and waits for it.
    // Also what the destructor does.
    void stop();
    bool finished() const { return m_finished; }

    // How much higher the rebuild thread's nice value is than its starter's.
    static constexpr int kNiceness = 10;

private:
    std::jthread m_thread;
    std::atomic<bool> m_finished{false};
};
