// Preloaded into the real program: every record lock call fails with ENOLCK,
// as on NFS without its lock daemon. Other fcntl calls pass through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

namespace {

using Fcntl = int (*)(int, int, ...);

int failingLock(Fcntl next, int fd, int cmd, void* arg) {
    switch (cmd) {
    case F_SETLK:
    case F_SETLKW:
    case F_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
    case F_OFD_GETLK:
        errno = ENOLCK;
        return -1;
    default:
        return next(fd, cmd, arg);
    }
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    static const auto next = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl"));
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return failingLock(next, fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    static const auto next = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl64"));
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return failingLock(next, fd, cmd, arg);
}
