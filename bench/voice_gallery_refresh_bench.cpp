// The gallery's carry forward on a long call: one call's voices made again
// as a call run makes them (decode to disk, echo cleaning, diarization),
// beside the decode alone, and how long a stop asked for at points through
// that work takes to come back, in milliseconds.
//
//   build/release/bench/voice_gallery_refresh_bench [minutes]
#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "GeneratedCall.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using BenchClock = std::chrono::steady_clock;

double msSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(4, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    const QString once = dir.filePath(QStringLiteral("once.m4a"));
    AudioFixtures::generatedCall(once, AudioFixtures::listRecipe());
    const QString call = dir.filePath(QStringLiteral("call.m4a"));
    const int loops = std::max(1, minutes / 4);
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-stream_loop"), QString::number(loops - 1), QStringLiteral("-i"), once,
                    QStringLiteral("-c"), QStringLiteral("copy"), call});

    auto start = BenchClock::now();
    ChannelLoader::streamPair(call, [](std::span<const float>) {}, [](std::span<const float>) {});
    const double decode = msSince(start);
    start = BenchClock::now();
    const auto voices = CallPipeline::shared().callVoices(call, QStringLiteral("sys"));
    const double whole = msSince(start);
    std::printf("call of %d min: decode alone %.0f ms, voices made again %.0f ms (%zu voices)\n", loops * 4, decode,
                whole, voices ? voices->size() : size_t(0));

    // A stop at each tenth of the work: the time from the stop to the return.
    for (int tenth = 1; tenth <= 9; ++tenth) {
        std::stop_source quit;
        std::mutex lock;
        std::condition_variable woken;
        bool done = false;
        BenchClock::time_point stoppedAt;
        std::thread stopper([&] {
            std::unique_lock guard(lock);
            if (woken.wait_for(guard, std::chrono::duration<double, std::milli>(whole * tenth / 10), [&] { return done; }))
                return;
            stoppedAt = BenchClock::now();
            quit.request_stop();
        });
        const auto made = CallPipeline::shared().callVoices(call, QStringLiteral("sys"), quit.get_token());
        const auto returned = BenchClock::now();
        {
            std::lock_guard guard(lock);
            done = true;
        }
        woken.notify_all();
        stopper.join();
        if (made)
            std::printf("stop at %d/10: finished first\n", tenth);
        else
            std::printf("stop at %d/10: back %.1f ms after the stop\n", tenth,
                        std::chrono::duration<double, std::milli>(returned - stoppedAt).count());
    }
    return 0;
}
