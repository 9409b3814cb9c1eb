#include "PcmFeed.h"

#include <cstring>

PcmFeed::PcmFeed(qsizetype capacity, QObject* parent) : QObject(parent), m_capacity(capacity) {}

bool PcmFeed::put(const QByteArray& pcm) {
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_cancelled || m_buffer.size() - m_head < m_capacity; });
        if (m_cancelled) return false;
        // Taken bytes are dropped now and then, not on every hand-over.
        if (m_head >= m_capacity / 2 || m_head == m_buffer.size()) {
            m_buffer.remove(0, m_head);
            m_head = 0;
        }
        m_buffer.append(pcm);
        m_given += pcm.size();
    }
    emit fed();
    return true;
}

void PcmFeed::finishInput(qsizetype silenceBytes) {
    {
        std::lock_guard lock(m_mutex);
        m_buffer.append(QByteArray(silenceBytes, '\0'));
        m_inputEnded = true;
    }
    emit fed();
}

void PcmFeed::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_room.notify_all();
}

bool PcmFeed::inputEnded() const {
    std::lock_guard lock(m_mutex);
    return m_inputEnded;
}

bool PcmFeed::drained() const {
    std::lock_guard lock(m_mutex);
    return m_inputEnded && m_taken >= m_given;
}

qsizetype PcmFeed::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_buffer.size() - m_head;
}

qint64 PcmFeed::given() const {
    std::lock_guard lock(m_mutex);
    return m_given;
}

qsizetype PcmFeed::take(char* data, qsizetype maxSize) {
    qsizetype taken = 0;
    {
        std::lock_guard lock(m_mutex);
        taken = std::min(maxSize, m_buffer.size() - m_head);
        std::memcpy(data, m_buffer.constData() + m_head, size_t(taken));
        m_head += taken;
        m_taken += taken;
    }
    if (taken > 0) m_room.notify_all();
    return taken;
}

#include "moc_PcmFeed.cpp"
