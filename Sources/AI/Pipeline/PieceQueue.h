#pragma once

#include "CallRecognisers.h"
#include "WhisperRecognizer.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Whisper requests for pieces of a call's channels: one request per piece,
// up to `workers` in flight at once, sent in the order they were asked for,
// and more may be asked for while others are in flight. Each request has the
// time limit of its piece's length. Answers carry the channel's times.
// Dropping the queue drops what was not sent and stops what is in flight.
class PieceQueue {
public:
    using Ticket = size_t;

    struct Answer {
        std::vector<WhisperRecognizer::Result> results;  // as the recogniser cut them; none when it failed
        std::exception_ptr error;
        bool expired = false;  // it ran past its time limit
        std::chrono::milliseconds limit{0};
    };

    PieceQueue(CallRecognisers& engines, int workers);
    ~PieceQueue();
    PieceQueue(const PieceQueue&) = delete;
    PieceQueue& operator=(const PieceQueue&) = delete;

    // `count` samples from `first` of the channel that `read` gives; `read`
    // is called from a worker and must stay valid until the answer is in.
    Ticket send(WhisperRecognizer::SampleReader read, size_t first, size_t count,
                const WhisperRecognizer::DecodingOptions& options);
    bool answered(Ticket ticket) const;
    // Blocks until the ticket's answer is in; the answer lives as long as the queue.
    const Answer& wait(Ticket ticket);
    // Blocks until one of `tickets` (not empty) is answered; the first such in the list.
    Ticket waitAny(const std::vector<Ticket>& tickets);

private:
    struct Job {
        WhisperRecognizer::SampleReader read;
        size_t first = 0;
        size_t count = 0;
        WhisperRecognizer::DecodingOptions options;
        std::optional<Answer> answer;
    };
    void work(std::stop_token stop);
    Answer decode(const Job& job, std::stop_token stop);

    CallRecognisers& m_engines;
    const size_t m_workers;
    mutable std::mutex m_lock;
    std::condition_variable_any m_queued;
    std::condition_variable m_answered;
    std::deque<std::unique_ptr<Job>> m_jobs;  // by ticket
    size_t m_next = 0;                        // the first job no worker has taken
    size_t m_idle = 0;                        // workers waiting for a job
    std::vector<std::jthread> m_threads;      // started as jobs come, up to m_workers
};
