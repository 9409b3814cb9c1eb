#pragma once

#include "AudioPlayback.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <utility>

// Plays one note's recording: playing flag, position, length and speed, the
// position kept current every half second while playing, the speed kept in
// the settings ("playbackRate") for every player. The shown position is the
// time of the sound the speakers play, never of sound still to come.
class AudioPlayerModel : public QObject {
    Q_OBJECT
public:
    explicit AudioPlayerModel(QObject* parent = nullptr);
    ~AudioPlayerModel() override;

    static const QList<float>& rates();
    static QString rateText(float rate);
    static QString timeText(double seconds);

    bool playing() const { return m_playing; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    float rate() const { return m_rate; }
    const QString& url() const { return m_url; }
    // False once the file turned out not to be playable audio.
    bool hasPlayer() const { return !m_url.isEmpty() && !m_failed; }
    bool loading() const { return m_loading; }

    void load(const QString& path);
    void toggle();
    void stop();
    void seek(double seconds);
    void play(double fromSeconds);
    void cycleRate();
    void setRate(float rate);

signals:
    void changed();
    void positionChanged(double seconds);

private:
    void setPosition(double seconds);
    void onLoaded();
    void startPlayback(double seconds);
    void halt();
    void finish();
    void fail();

    AudioPlayback m_playback;
    // The file's path and its length, or none when it is not audio.
    QFutureWatcher<std::pair<QString, std::optional<double>>> m_loader;
    QTimer m_ticker;
    QString m_url;
    bool m_playing = false;
    bool m_failed = false;
    bool m_loading = false;
    double m_position = 0;
    double m_duration = 0;
    float m_rate = 1;
    // Where the next play starts: the player's own time, which a stop does
    // not rewind.
    double m_playerTime = 0;
    // A seek asked for while the file still loads: applied once its length is known.
    std::optional<double> m_pendingSeek;
};
