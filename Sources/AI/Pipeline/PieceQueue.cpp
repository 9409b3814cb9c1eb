#include "PieceQueue.h"

#include "CallPipeline.h"
#include "TranscribeDeadline.h"

#include <algorithm>

PieceQueue::PieceQueue(CallRecognisers& engines, int workers)
    : m_engines(engines), m_workers(size_t(std::max(workers, 1))) {}

PieceQueue::~PieceQueue() {
    {
        std::lock_guard lock(m_lock);
        for (std::jthread& thread : m_threads) thread.request_stop();
    }
    m_queued.notify_all();
    m_threads.clear();  // joined: each ends its request, stopped, first
}

PieceQueue::Ticket PieceQueue::send(WhisperRecognizer::SampleReader read, size_t first, size_t count,
                                    const WhisperRecognizer::DecodingOptions& options) {
    std::lock_guard lock(m_lock);
    auto job = std::make_unique<Job>();
    job->read = std::move(read);
    job->first = first;
    job->count = count;
    job->options = options;
    m_jobs.push_back(std::move(job));
    const size_t waiting = m_jobs.size() - m_next;
    if (waiting > m_idle && m_threads.size() < m_workers)
        m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
    m_queued.notify_one();
    return m_jobs.size() - 1;
}

bool PieceQueue::answered(Ticket ticket) const {
    std::lock_guard lock(m_lock);
    return m_jobs.at(ticket)->answer.has_value();
}

const PieceQueue::Answer& PieceQueue::wait(Ticket ticket) {
    std::unique_lock lock(m_lock);
    Job& job = *m_jobs.at(ticket);
    m_answered.wait(lock, [&] { return job.answer.has_value(); });
    return *job.answer;
}

PieceQueue::Ticket PieceQueue::waitAny(const std::vector<Ticket>& tickets) {
    std::unique_lock lock(m_lock);
    Ticket found = 0;
    m_answered.wait(lock, [&] {
        for (Ticket ticket : tickets) {
            if (m_jobs.at(ticket)->answer) {
                found = ticket;
                return true;
            }
        }
        return false;
    });
    return found;
}

void PieceQueue::work(std::stop_token stop) {
    std::unique_lock lock(m_lock);
    while (!stop.stop_requested()) {
        ++m_idle;
        m_queued.wait(lock, stop, [this] { return m_next < m_jobs.size(); });
        --m_idle;
        if (stop.stop_requested()) break;
        Job& job = *m_jobs[m_next++];
        lock.unlock();
        Answer answer = decode(job, stop);
        lock.lock();
        job.answer = std::move(answer);
        m_answered.notify_all();
    }
}

PieceQueue::Answer PieceQueue::decode(const Job& job, std::stop_token stop) {
    Answer answer;
    answer.limit = CallPipeline::decodeTimeLimit(double(job.count) / 16000.0);
    TranscribeDeadline deadline(answer.limit, stop);
    try {
        // The piece from its own start; the recogniser reads it as it sends it.
        const WhisperRecognizer::SampleReader piece = [&job](size_t from, size_t count, std::vector<float>& out) {
            job.read(job.first + from, count, out);
        };
        answer.results = m_engines.whisper(job.count, piece, job.options, deadline.token());
        const float shift = float(job.first) / 16000.0f;
        for (WhisperRecognizer::Result& result : answer.results)
            for (RecognisedSegment& segment : result.segments) {
                segment.start += shift;
                segment.end += shift;
                if (segment.words)
                    for (RecognisedSegment::Word& word : *segment.words) {
                        word.start += shift;
                        word.end += shift;
                    }
            }
    } catch (...) {
        answer.results.clear();
        answer.error = std::current_exception();
        answer.expired = deadline.expired();
    }
    return answer;
}
