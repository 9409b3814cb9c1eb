#pragma once

#include <QByteArray>
#include <QObject>

#include <condition_variable>
#include <mutex>

// The bounded hand-over between a decoding worker and the sound stream: the
// worker waits while it is full, the stream takes what is there and never
// waits. A stream that found it empty asks again once more arrives (fed).
class PcmFeed : public QObject {
    Q_OBJECT
public:
    explicit PcmFeed(qsizetype capacity, QObject* parent = nullptr);

    // Worker side. `put` waits for room and returns false once closed.
    bool put(const QByteArray& pcm);
    // No more sound; `silenceBytes` of silence follow it for the sink (not
    // counted as given).
    void finishInput(qsizetype silenceBytes = 0);
    // Ends the hand-over: a waiting `put` returns false.
    void cancel();

    bool inputEnded() const;
    // Input ended and all of its sound has been taken (the silence after it
    // need not be).
    bool drained() const;
    // Bytes waiting for the sink, and all bytes the worker gave.
    qsizetype waiting() const;
    qint64 given() const;

    // Stream side, from any thread: copies up to `maxSize` waiting bytes.
    qsizetype take(char* data, qsizetype maxSize);

signals:
    // From the worker's thread: data arrived, or the input ended.
    void fed();

private:
    const qsizetype m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    QByteArray m_buffer;
    qsizetype m_head = 0;
    qint64 m_given = 0;
    qint64 m_taken = 0;
    bool m_inputEnded = false;
    bool m_cancelled = false;
};
