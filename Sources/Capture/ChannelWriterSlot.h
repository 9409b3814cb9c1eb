#pragma once

#include "AsyncAudioFileWriter.h"

#include <memory>
#include <mutex>
#include <optional>

// The channel writer of a recorder as other threads see it: the open writer,
// the statistics of the last one closed, and the last stream failure, all
// behind one lock. The audio thread never touches it.
class ChannelWriterSlot {
public:
    void open(std::shared_ptr<AsyncAudioFileWriter> writer);
    // Finishes the open writer (blocking until it has drained) and keeps its
    // statistics; with none open the statistics become absent.
    void close(const QString& channel);

    bool everCarriedSignal() const;
    std::optional<SpeechActivityReading> speechActivity() const;
    std::optional<CaptureWriterStats> lastWriterStats() const;
    std::optional<QString> lastFailure() const;
    void setFailure(const QString& failure);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<AsyncAudioFileWriter> m_writer;
    std::optional<CaptureWriterStats> m_lastWriterStats;
    std::optional<QString> m_lastFailure;
};
