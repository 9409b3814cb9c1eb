#pragma once

#include "QuilloryError.h"

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// The time limit of a transcription ran out; the work was stopped.
class TranscriptionTimeout : public QuilloryError {
public:
    TranscriptionTimeout();
};

// The work gave up by itself (a stop that the limit did not cause).
class TranscriptionCancelled : public QuilloryError {
public:
    TranscriptionCancelled();
};

// One process-wide thread that fires deadlines, so a time limit costs no
// thread of its own.
class TranscriptionTimers {
public:
    using Id = unsigned long long;
    static TranscriptionTimers& shared();

    Id schedule(std::chrono::steady_clock::time_point at, std::function<void()> fire);
    // True when the timer was still waiting (it will not fire).
    bool cancel(Id id);
    // Timers waiting to fire.
    size_t pending() const;

private:
    TranscriptionTimers();
    struct State;
    std::shared_ptr<State> m_state;
};

namespace TranscriptionTimeoutDetail {
// Limits that are not positive end at once; limits the clock cannot hold
// (infinite, or beyond a week) are cut to a week.
std::chrono::steady_clock::duration clampedLimit(double seconds);
// An error by which the work says it gave up (TranscriptionCancelled, a
// stopped loopback request).
bool isCancellation(const std::exception_ptr& error);

// One call's shared state: the first finisher answers, the timer goes as soon
// as the call is decided.
template <typename T>
struct Call {
    std::mutex mutex;
    bool finished = false;
    bool timedOut = false;
    TranscriptionTimers::Id timer = 0;
    std::stop_source stop;
    QPromise<T> promise;

    void finish(const std::function<void(QPromise<T>&)>& deliver) {
        TranscriptionTimers::Id timerToCancel = 0;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            timerToCancel = timer;
            timer = 0;
        }
        if (timerToCancel) TranscriptionTimers::shared().cancel(timerToCancel);
        deliver(promise);
        promise.finish();
    }
};
}  // namespace TranscriptionTimeoutDetail

// Runs `operation` on a thread of its own under a time limit and answers the
// first of its value, its error, or TranscriptionTimeout when the limit
// passes. At expiry the operation's stop token is triggered (a loopback
// request in flight is dropped, waits end), and whatever it does afterwards is
// ignored. A cancellation the limit did not cause becomes
// TranscriptionCancelled. Nothing the caller does ends the wait early.
template <typename T>
QFuture<T> withTranscriptionTimeout(double seconds, std::function<T(std::stop_token)> operation) {
    auto call = std::make_shared<TranscriptionTimeoutDetail::Call<T>>();
    call->promise.start();
    QFuture<T> future = call->promise.future();

    std::thread([call, operation = std::move(operation)]() mutable {
        try {
            T value = operation(call->stop.get_token());
            call->finish([&](QPromise<T>& promise) { promise.addResult(std::move(value)); });
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            {
                // After expiry the timer has answered; what the stopped work
                // throws on its way out is dropped.
                std::lock_guard lock(call->mutex);
                if (call->timedOut) return;
            }
            if (TranscriptionTimeoutDetail::isCancellation(error))
                error = std::make_exception_ptr(TranscriptionCancelled());
            call->finish([&](QPromise<T>& promise) { promise.setException(error); });
        }
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + TranscriptionTimeoutDetail::clampedLimit(seconds);
    std::lock_guard lock(call->mutex);
    if (!call->finished) {
        call->timer = TranscriptionTimers::shared().schedule(deadline, [call] {
            {
                std::lock_guard inner(call->mutex);
                if (call->finished) return;
                call->timedOut = true;
            }
            call->stop.request_stop();
            call->finish([](QPromise<T>& promise) {
                promise.setException(std::make_exception_ptr(TranscriptionTimeout()));
            });
        });
    }
    return future;
}
