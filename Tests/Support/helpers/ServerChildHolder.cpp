// Starts one server child and then ends the way it is told, for the test
// that checks what the server left behind.
// Usage: server_child_holder <script> <how: wait|exit> [server log]

#include "ServerChild.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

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
