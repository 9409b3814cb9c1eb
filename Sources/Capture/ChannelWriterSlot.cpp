#include "ChannelWriterSlot.h"

void ChannelWriterSlot::open(std::shared_ptr<AsyncAudioFileWriter> writer) {
    std::lock_guard lock(m_lock);
    m_writer = std::move(writer);
    m_lastFailure.reset();
}

void ChannelWriterSlot::close(const QString& channel) {
    std::shared_ptr<AsyncAudioFileWriter> writer;
    {
        std::lock_guard lock(m_lock);
        writer = std::move(m_writer);
        m_writer.reset();
    }
    std::optional<CaptureWriterStats> stats;
    if (writer) {
        writer->finish();
        stats = writer->stats(channel);
    }
    std::lock_guard lock(m_lock);
    m_lastWriterStats = stats;
}

bool ChannelWriterSlot::everCarriedSignal() const {
    std::lock_guard lock(m_lock);
    return m_writer && m_writer->everCarriedSignal();
}

std::optional<SpeechActivityReading> ChannelWriterSlot::speechActivity() const {
    std::lock_guard lock(m_lock);
    if (!m_writer) return std::nullopt;
    return m_writer->speechActivity().reading();
}

std::optional<CaptureWriterStats> ChannelWriterSlot::lastWriterStats() const {
    std::lock_guard lock(m_lock);
    return m_lastWriterStats;
}

std::optional<QString> ChannelWriterSlot::lastFailure() const {
    std::lock_guard lock(m_lock);
    return m_lastFailure;
}

void ChannelWriterSlot::setFailure(const QString& failure) {
    std::lock_guard lock(m_lock);
    m_lastFailure = failure;
}
