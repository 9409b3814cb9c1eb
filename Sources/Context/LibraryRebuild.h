#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// The library's folders and "INDEX.md" at start-up, on a thread of their own
// so the window opens at once with what is on disk; a failure is logged and
// start-up goes on. Its writes take turns with the page edits
// (LibraryWriteLock), and the object waits for a rebuild under way when it
// goes, so a quit never cuts one short.
class LibraryRebuild {
public:
    LibraryRebuild() = default;
    ~LibraryRebuild();
    LibraryRebuild(const LibraryRebuild&) = delete;
    LibraryRebuild& operator=(const LibraryRebuild&) = delete;

    // Returns at once; `done` runs on the rebuild's thread when it ends.
    // Once per object.
    void start(const QString& root, const QString& owner, std::function<void()> done = {});
    // Blocks until a rebuild started here has ended; at once when none was.
    void wait();
    bool finished() const { return m_finished; }

    // How much higher the rebuild thread's nice value is than its starter's.
    static constexpr int kNiceness = 10;

private:
    std::jthread m_thread;
    std::atomic<bool> m_finished{false};
};
