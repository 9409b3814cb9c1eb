#include "LibraryWriteLock.h"

namespace {

std::recursive_mutex& libraryWrites() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

LibraryWriteLock::LibraryWriteLock() : m_lock(libraryWrites()) {}
