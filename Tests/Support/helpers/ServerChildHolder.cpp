// Starts one server child and then ends the way it is told, for the test
// that checks what the server left behind.
// Usage: server_child_holder <script> <how: wait|exit> [server log]
// With SERVER_CHILD_HOLDER_SLOW_FORK_MS set, every fork after the first
// (the server's) waits that long first, as on a machine too busy to run
// this process for a while.

#include "ServerChild.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" pid_t fork() {
    static auto* next = reinterpret_cast<pid_t (*)()>(::dlsym(RTLD_NEXT, "fork"));
    static int forks = 0;
    if (const char* ms = std::getenv("SERVER_CHILD_HOLDER_SLOW_FORK_MS"); ms && ++forks > 1)
        ::usleep(useconds_t(std::atoi(ms)) * 1000);
    return next();
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: server_child_holder <script> <wait|exit> [server log]\n");
        return 2;
    }
    const QString log = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    auto* child = new ServerChild(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(argv[1])}, log);
    std::printf("started %d\n", int(child->pid()));
    std::fflush(stdout);
    if (QString::fromLatin1(argv[2]) == QLatin1String("exit")) {
        // Waits for the script's word on standard input, then ends without
        // running a destructor.
        char line[16];
        if (std::fgets(line, sizeof line, stdin)) ::_exit(0);
    }
    for (;;) ::pause();
}
