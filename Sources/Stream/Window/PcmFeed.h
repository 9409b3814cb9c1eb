#pragma once

#include <QByteArray>
#include <QIODevice>

#include <condition_variable>
#include <mutex>

// The bounded hand-over between a decoding worker and the sound sink: the
// worker waits while it is full, the sink takes what is there and never waits.
// A sink that found it empty reads again once more arrives (readyRead).
class PcmFeed : public QIODevice {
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

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Never, for the sink: Qt 6.4's PulseAudio sink answers a run dry at the
    // end of its device with a drain whose reply reaches the sink on the
    // sound server's thread even after the sink was deleted.
    bool atEnd() const override { return false; }

signals:
    // From the worker's thread: data arrived, or the input ended.
    void fed();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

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
