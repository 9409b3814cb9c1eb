#include "WriteBesideReads.h"

#include <atomic>
#include <chrono>
#include <thread>

void writeBesideReads(const std::function<void()>& write, const std::function<void()>& read) {
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) read();
    });
    write();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop = true;
    reader.join();
}
