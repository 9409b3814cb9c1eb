#pragma once

// Stand-ins for what the capture controller drives: recordings that count
// how they were finished, an opener the test holds back or fails, and a call
// pipeline that records its runs and can be held open.
#include "CallPipelineRuns.h"
#include "CaptureRecording.h"
#include "OpenedSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

struct FinishCall {
    double discardBelow = 0;
    double trimTail = 0;
    bool requireMicSpeech = false;
    bool operator==(const FinishCall&) const = default;
};

class FakeRecording final : public CaptureRecording {
public:
    explicit FakeRecording(QDateTime start, QString note = QString()) : m_start(std::move(start)), m_note(std::move(note)) {}

    QDateTime startedAt() const override { return m_start; }
    void relabel(const QString& label) override {
        std::lock_guard lock(m_mutex);
        m_label = label;
    }
    std::optional<SessionResult> finish(const QString&, double discardBelow, double trimTail, bool requireMicSpeech) override {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({discardBelow, trimTail, requireMicSpeech});
        }
        finishes.fetch_add(1);
        if (fail) throw std::runtime_error("disk full");
        const double kept = duration - trimTail;
        if (kept < discardBelow) return std::nullopt;
        return SessionResult{audio, m_note, kept};
    }
    qint64 captureBytes() const override { return micBytesValue + systemBytesValue; }
    qint64 micBytes() const override { return micBytesValue; }
    qint64 systemBytes() const override { return systemBytesValue; }
    bool micChannelCarriedSignal() const override { return micSignal; }
    bool systemChannelCarriedSignal() const override { return systemSignal; }
    std::optional<SpeechActivityReading> micSpeechActivity() const override { return micReading; }
    std::optional<SpeechActivityReading> systemSpeechActivity() const override { return systemReading; }

    std::vector<FinishCall> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QString label() const {
        std::lock_guard lock(m_mutex);
        return m_label;
    }

    std::atomic<int> finishes{0};
    double duration = 60;  // seconds recorded when finished
    bool fail = false;
    QString audio = QStringLiteral("call.m4a");
    std::atomic<qint64> micBytesValue{0};
    std::atomic<qint64> systemBytesValue{0};
    bool micSignal = false;
    bool systemSignal = false;
    std::optional<SpeechActivityReading> micReading;
    std::optional<SpeechActivityReading> systemReading;

private:
    QDateTime m_start;
    QString m_note;
    mutable std::mutex m_mutex;
    std::vector<FinishCall> m_calls;
    QString m_label;
};

// Opens FakeRecordings. While held, openings wait until released; a queued
// failure makes the next opening throw it.
class FakeOpener {
public:
    explicit FakeOpener(std::function<QDateTime()> now) : m_now(std::move(now)) {}

    std::function<OpenedSession(const QString&)> function() {
        return [this](const QString& label) { return open(label); };
    }
    OpenedSession open(const QString& label) {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        if (!m_failures.empty()) {
            std::exception_ptr error = m_failures.front();
            m_failures.pop_front();
            ++m_ended;
            std::rethrow_exception(error);
        }
        auto recording = std::make_shared<FakeRecording>(m_now(), note);
        recording->duration = duration;
        recording->relabel(label);
        m_made.push_back(recording);
        ++m_returned;
        ++m_ended;
        m_changed.notify_all();
        return OpenedSession{recording, QJsonObject{{QStringLiteral("inName"), QStringLiteral("Fake mic")}}, startSeconds};
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void releaseHeld() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    void failNext(std::exception_ptr error) {
        std::lock_guard lock(m_mutex);
        m_failures.push_back(std::move(error));
    }
    int started() const {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int ended() const {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    int returned() const {
        std::lock_guard lock(m_mutex);
        return m_returned;
    }
    std::vector<std::shared_ptr<FakeRecording>> made() const {
        std::lock_guard lock(m_mutex);
        return m_made;
    }

    QString note = QStringLiteral("/library/Calls/call.md");
    double duration = 60;
    double startSeconds = 0.0625;

private:
    std::function<QDateTime()> m_now;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_started = 0;
    int m_returned = 0;
    int m_ended = 0;
    std::deque<std::exception_ptr> m_failures;
    std::vector<std::shared_ptr<FakeRecording>> m_made;
};

class FakeCallPipeline final : public CallPipelineRuns {
public:
    struct Run {
        QString kind;  // "process", "analyzeOnly", "retranscribe"
        QString note;
        QString audio;
        CallRunOrigin origin = CallRunOrigin::FirstRun;
    };
    void process(const QString& note, const QString& audio, const QString&, const QString&,
                 const std::optional<QString>&, CallRunOrigin origin) override {
        record({QStringLiteral("process"), note, audio, origin});
    }
    CallRunOutcome analyzeOnly(const QString& note, const QString&, const QString&, CallRunOrigin origin) override {
        record({QStringLiteral("analyzeOnly"), note, {}, origin});
        return {note, finalStatus};
    }
    CallRunOutcome retranscribe(const QString& note, const QString&, const QString&, const std::optional<QString>&,
                                CallRunOrigin origin) override {
        record({QStringLiteral("retranscribe"), note, {}, origin});
        return {note, finalStatus};
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void releaseHeld() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    std::vector<Run> runs() const {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }
    int inFlight() const {
        std::lock_guard lock(m_mutex);
        return m_inFlight;
    }
    std::function<void(const Run&)> onRun;  // called on the run's thread as it begins
    QString finalStatus = QStringLiteral("analyzed");

private:
    void record(const Run& run) {
        if (onRun) onRun(run);
        std::unique_lock lock(m_mutex);
        m_runs.push_back(run);
        ++m_inFlight;
        m_changed.wait(lock, [this] { return !m_hold; });
        --m_inFlight;
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_inFlight = 0;
    std::vector<Run> m_runs;
};

// Runs the event loop until `condition` holds; false on time-out.
template <typename F> bool spinUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

#include "JournalReader.h"

// Runs the event loop until the journal holds `count` rows of `event`.
inline std::vector<QJsonObject> spinForRows(const QString& event, size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    spinUntil([&] { return journalRows(event).size() >= count; }, timeout);
    return journalRows(event);
}
