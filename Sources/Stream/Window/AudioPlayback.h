#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class PcmFeed;
class PlayStream;
class QTimer;

// One run of sound from a file: a worker decodes from the start time into a
// bounded feed, and a playback stream of the process's one sound-server
// connection plays it. The time it reports is taken from the samples the
// stream has played, so it never runs ahead of what was heard.
class AudioPlayback : public QObject {
    Q_OBJECT
public:
    explicit AudioPlayback(QObject* parent = nullptr);
    ~AudioPlayback() override;

    // Plays `path` from `seconds` at `tempo`, replacing any run.
    void start(const QString& path, double seconds, float tempo);
    // Ends the run; nothing more is heard or reported.
    void stop();
    bool running() const { return m_feed != nullptr; }
    // The file's time at the sound now leaving the speakers.
    double position() const;

signals:
    // The last sample was played (also after a decode error mid-file).
    void finished();
    // The sound server did not take the sound.
    void failed();

private:
    void onFed();
    // The stream of run `run` failed: that run ends, from the event loop.
    void failLater(quint64 run);
    void checkEnd();

    PcmFeed* m_feed = nullptr;
    std::unique_ptr<PlayStream> m_stream;
    QTimer* m_endCheck = nullptr;
    std::thread m_worker;
    quint64 m_run = 0;
    double m_start = 0;
    float m_tempo = 1;
    bool m_ended = false;
    qint64 m_lastPlayed = -1;
    QElapsedTimer m_stall;
};
