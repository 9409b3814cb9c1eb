#pragma once

#include <mutex>

// Writers that read a page or "INDEX.md" and write it back whole take turns
// within the process: the index rebuild, which may run on a thread of its
// own, and the page edits, so neither writes over what the other just wrote.
// A thread that holds it may take it again (the rebuild writes pages).
class LibraryWriteLock {
public:
    LibraryWriteLock();  // blocks until it is this thread's turn
    LibraryWriteLock(const LibraryWriteLock&) = delete;
    LibraryWriteLock& operator=(const LibraryWriteLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};
