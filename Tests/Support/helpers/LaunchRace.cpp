// Launches servers (ServerChild) or tools (ChildProcess) from several threads
// at once, round after round, for the tests that no launch holds another one
// up and that no stop signal holds a launch.
// Usage: launch_race <threads> <rounds> <seconds> [servers|tools]
// Runs the rounds, or fewer once the seconds have passed (never fewer than
// 20). Every fork waits a moment first, a different one each time, as on a
// busy machine: what a launch holds while it forks is then held long enough
// for the other threads' forks to meet it. Prints "round N" every 20 rounds,
// so that a test can tell a slow run from a stuck one, and "done N" once
// every round it ran has launched.

#include "ChildProcess.h"
#include "ServerChild.h"

#include <QString>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" pid_t fork() {
    static auto* next = reinterpret_cast<pid_t (*)()>(::dlsym(RTLD_NEXT, "fork"));
    static std::atomic<unsigned> forks{0};
    ::usleep(useconds_t(forks.fetch_add(1) * 7919u % 400u));
    return next();
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: launch_race <threads> <rounds> <seconds> [servers|tools]\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    const bool tools = argc == 5 && std::strcmp(argv[4], "tools") == 0;
    if (threads < 1 || rounds < 1) return 2;
    int round = 0;
    bool over = false;
    std::atomic<int> failed{0};
    // Once every thread has launched: the next round, or the end.
    const auto next = [&]() noexcept {
        over = round == rounds || (round >= 20 && std::chrono::steady_clock::now() > until);
        if (over) {
            std::printf("done %d\n", round);
        } else if (round % 20 == 0) {
            std::printf("round %d\n", round);
        }
        std::fflush(stdout);
        ++round;
    };
    std::barrier start(threads, next);
    std::vector<std::thread> launchers;
    for (int t = 0; t < threads; ++t) {
        launchers.emplace_back([&] {
            for (;;) {
                start.arrive_and_wait();
                if (over) return;
                if (tools) {
                    if (!ChildProcess::run(QStringLiteral("/bin/true"), {}, std::chrono::minutes(10)).succeeded()) ++failed;
                } else {
                    ServerChild server(QStringLiteral("/bin/true"), {}, QString());
                }
            }
        });
    }
    for (std::thread& launcher : launchers) launcher.join();
    if (failed) std::printf("%d tool runs failed\n", failed.load());
    return failed ? 1 : 0;
}
