#include "AIEngineError.h"
#include "LoopbackHttp.h"
#include "SettingsSandbox.h"
#include "SpeechServers.h"
#include "TextLiterals.h"
#include "TranscriptionTimeout.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// What a future gave: its value, or the sentence of what it threw.
struct Delivered {
    std::optional<QString> value;
    QString error;
};

Delivered wait(QFuture<QString> future) {
    try {
        return {future.result(), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    }
}

int threadCount() { return static_cast<int>(QDir(s("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

const QString kTimeoutText = u(u"Transcription took too long and was cancelled. Try again \u2014 dictation is ready.");

TEST(TranscriptionTimeout, FirstOutcomeWins) {
    struct Case {
        const char* name;
        double limit;
        std::function<QString(std::stop_token)> work;
        std::optional<QString> value;
        QString error;
    };
    const std::vector<Case> cases = {
        {"value before the limit", 1.0,
         [](std::stop_token) {
             std::this_thread::sleep_for(10ms);
             return s("done");
         },
         s("done"), {}},
        {"own error unchanged", 1.0,
         [](std::stop_token) -> QString { throw AIEngineError::badResponse(s("no")); }, std::nullopt,
         s("AI engine returned an unusable response: no")},
        {"a cancellation of its own", 1.0, [](std::stop_token) -> QString { throw TranscriptionCancelled(); },
         std::nullopt, s("Transcription was cancelled.")},
        {"a stopped request of its own", 1.0,
         [](std::stop_token) -> QString {
             throw LoopbackHttp::Error(LoopbackHttp::Error::Kind::Stopped, s("stopped"));
         },
         std::nullopt, s("Transcription was cancelled.")},
        {"work that waits for its stop", 0.05,
         [](std::stop_token stop) -> QString {
             std::mutex mutex;
             std::condition_variable_any cv;
             std::unique_lock lock(mutex);
             cv.wait(lock, stop, [] { return false; });
             throw TranscriptionCancelled();  // dropped: the limit answered
         },
         std::nullopt, kTimeoutText},
        {"an infinite limit is held", std::numeric_limits<double>::infinity(), [](std::stop_token) { return s("x"); },
         s("x"), {}},
        {"a limit that is not a number ends at once", std::nan(""),
         [](std::stop_token stop) -> QString {
             while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
             return s("late");
         },
         std::nullopt, kTimeoutText},
    };
    for (const Case& c : cases) {
        const Delivered got = wait(withTranscriptionTimeout<QString>(c.limit, c.work));
        EXPECT_EQ(got.value, c.value) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
    }
    EXPECT_TRUE([] {
        const auto deadline = SteadyClock::now() + 2s;
        while (TranscriptionTimers::shared().pending() != 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
        return TranscriptionTimers::shared().pending() == 0;
    }()) << "every timer is cancelled or fired";
}

TEST(TranscriptionTimeout, ThousandCallsInTimeLeaveNoThreadOrTimerBehind) {
    // The timer thread is started by the first call that has to wait for its
    // work, which a quick warm-up call may not: start it here.
    TranscriptionTimers::shared();
    wait(withTranscriptionTimeout<QString>(1.0, [](std::stop_token) { return s("warm"); }));
    const int before = threadCount();
    for (int i = 0; i < 1000; ++i) {
        const Delivered got = wait(withTranscriptionTimeout<QString>(60.0, [i](std::stop_token) { return QString::number(i); }));
        ASSERT_EQ(got.value, QString::number(i));
    }
    EXPECT_EQ(TranscriptionTimers::shared().pending(), 0u);
    const auto deadline = SteadyClock::now() + 5s;
    while (threadCount() > before && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_LE(threadCount(), before);
}

TEST(TranscriptionTimeout, WorkStuckOnAServerIsStoppedAndItsThreadFreed) {
    SettingsSandbox sandbox;
    const QString folder = SpeechServerConfig::modelCacheDir() + s("/openai_whisper-base");
    QDir().mkpath(folder);
    QFile script(folder + s("/model.json"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QJsonDocument(QJsonObject{{s("default"), QJsonObject{{s("hang"), true}}}}).toJson());
    script.close();
    sandbox.settings().set(s("speechServers/openai_whisper-base/program"), s(QUILLORY_FAKE_SPEECH_SERVER));
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, sandbox.settings());

    std::atomic<bool> workEnded = false;
    const std::vector<float> speech(16000, 0.25f);
    const auto started = SteadyClock::now();
    const Delivered got = wait(withTranscriptionTimeout<QString>(0.05, [&](std::stop_token stop) {
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
        } ended{workEnded};
        return recognizer->transcribe(speech, {}, stop).at(0).text;
    }));
    const auto answered = SteadyClock::now() - started;
    EXPECT_EQ(got.error, kTimeoutText);
    EXPECT_GE(answered, 45ms);
    EXPECT_LT(answered, 1s);
    const auto deadline = SteadyClock::now() + 1s;
    while (!workEnded && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(workEnded) << "the request in flight is dropped and the work's thread is free";
    SpeechServers::shared().stopAll();
}

}  // namespace
