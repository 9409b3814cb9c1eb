#pragma once

#include <signal.h>
#include <sys/resource.h>

// A full disk for this process: no file may grow past `bytes` while it lives
// (RLIMIT_FSIZE), and a write past it fails with EFBIG instead of SIGXFSZ
// ending the test. Pipes and sockets are not limited.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0 || ::sigaction(SIGXFSZ, &ignore, &m_savedAction) != 0) return;
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!m_set) ::sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
    ~FileSizeLimit() {
        if (!m_set) return;
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set: tests then skip and say so.
    bool set() const { return m_set; }

private:
    struct rlimit m_saved {};
    struct sigaction m_savedAction {};
    bool m_set = false;
};
