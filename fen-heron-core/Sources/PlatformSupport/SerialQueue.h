#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One worker thread that runs tasks one after another in the order they were
// given: the serial executor of a recorder, a writer or a watch. Destroying
// the queue runs the tasks already given (delayed ones are dropped) and joins
// the thread; when that happens on the queue's own thread it lets the thread
// finish on its own instead.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs the task on the queue and waits for it; on the queue itself it runs at once.
    void sync(const std::function<void()>& task);
    bool isCurrent() const;
    QString label() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
