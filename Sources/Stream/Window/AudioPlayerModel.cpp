#include "AudioPlayerModel.h"

#include "Settings.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <cmath>

AudioPlayerModel::AudioPlayerModel(QObject* parent) : QObject(parent) {
    const std::optional<double> stored = Settings::standard().real(QStringLiteral("playbackRate"));
    if (stored && rates().contains(float(*stored))) m_rate = float(*stored);
    m_ticker.setInterval(500);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (!m_player || m_loading) return;
        // The player may report no position at all while its pipeline
        // settles; the tick then checks the waiting seek itself.
        if (m_pendingSeek) followPendingSeek(m_player->position(), true);
        if (!m_pendingSeek) setPosition(double(m_player->position()) / 1000.0);
    });
}

AudioPlayerModel::~AudioPlayerModel() {
    if (m_player) m_player->stop();
}

const QList<float>& AudioPlayerModel::rates() {
    static const QList<float> list{1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
    return list;
}

QString AudioPlayerModel::rateText(float rate) {
    if (rate == std::round(rate)) return QString::number(qint64(std::round(rate))) + QLatin1Char('x');
    return QString::number(rate) + QLatin1Char('x');
}

QString AudioPlayerModel::timeText(double seconds) {
    const qint64 t = seconds > 0 && std::isfinite(seconds) ? qint64(seconds) : 0;
    if (t >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    return QString::asprintf("%lld:%02lld", t / 60, t % 60);
}

void AudioPlayerModel::setPosition(double seconds) {
    if (m_position == seconds) return;
    m_position = seconds;
    emit positionChanged(seconds);
    emit changed();
}

void AudioPlayerModel::load(const QString& path) {
    if (path == m_url) return;
    stop();
    m_url = path;
    m_failed = false;
    m_pendingSeek.reset();
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &AudioPlayerModel::onStatus);
        connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
            m_duration = double(ms) / 1000.0;
            emit changed();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, &AudioPlayerModel::fail);
        // The pipeline takes a seek only once it runs, and may drop one made
        // while it starts: a waiting seek is made again with each position
        // the running player reports, until the player is there.
        connect(m_player, &QMediaPlayer::positionChanged, this,
                [this](qint64 ms) { followPendingSeek(ms, false); });
    }
    m_duration = 0;
    m_loading = QFileInfo::exists(path);
    if (!m_loading) m_failed = true;
    m_player->setSource(m_loading ? QUrl::fromLocalFile(path) : QUrl());
    m_player->setPlaybackRate(m_rate);
    setPosition(0);
    emit changed();
}

void AudioPlayerModel::followPendingSeek(qint64 playerMs, bool fromTicker) {
    if (!m_pendingSeek || m_loading || !m_playing) return;
    // Reports from a pipeline that is not running yet say nothing of the
    // seek; ticks count anyway, so a seek the player never confirms is
    // given up and the shown time follows the player again.
    if (!fromTicker && m_player->playbackState() != QMediaPlayer::PlayingState) return;
    const qint64 target = std::llround(*m_pendingSeek * 1000.0);
    if (std::llabs(playerMs - target) < 1000 || ++m_seekAttempts > 20) {
        m_pendingSeek.reset();
        m_seekAttempts = 0;
        return;
    }
    m_player->setPosition(target);
}

void AudioPlayerModel::onStatus() {
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
        if (!m_loading) break;
        m_loading = false;
        m_duration = double(m_player->duration()) / 1000.0;
        if (m_pendingSeek) m_pendingSeek = qMax(0.0, qMin(*m_pendingSeek, m_duration));
        if (m_playing) {
            // Asked to play while loading: start now; the seek follows.
            if (m_pendingSeek) setPosition(*m_pendingSeek);
            m_player->play();
            m_player->setPlaybackRate(m_rate);
        } else if (m_pendingSeek) {
            const double target = *m_pendingSeek;
            m_pendingSeek.reset();
            seek(target);
        }
        emit changed();
        break;
    case QMediaPlayer::EndOfMedia:
        finish();
        break;
    case QMediaPlayer::InvalidMedia:
        fail();
        break;
    default:
        break;
    }
}

// Not audio after all: no player, nothing shown but 0:00, not retried.
void AudioPlayerModel::fail() {
    m_failed = true;
    m_loading = false;
    m_pendingSeek.reset();
    if (m_playing) finish();
    m_duration = 0;
    setPosition(0);
    emit changed();
}

void AudioPlayerModel::finish() {
    m_playing = false;
    m_ticker.stop();
    setPosition(m_duration);
    emit changed();
}

void AudioPlayerModel::toggle() {
    if (!hasPlayer()) {
        setPosition(0);
        return;
    }
    if (m_playing) {
        m_player->pause();
        m_playing = false;
        m_ticker.stop();
    } else {
        // Played to the end: start again from the top.
        if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia) m_player->setPosition(0);
        // While loading, playing starts once the length is known (onStatus),
        // so that a seek asked for meanwhile is not lost.
        if (!m_loading) {
            m_player->play();
            m_player->setPlaybackRate(m_rate);
        }
        m_playing = true;
        m_ticker.start();
    }
    emit changed();
}

void AudioPlayerModel::stop() {
    // Paused, not stopped: a stopped pipeline seeks back to the start when
    // it plays again, which would undo a seek made in between. The player
    // keeps its time; only the shown position goes back to 0.
    if (m_player) m_player->pause();
    m_ticker.stop();
    const bool was = m_playing;
    m_playing = false;
    setPosition(0);
    if (was) emit changed();
}

void AudioPlayerModel::seek(double seconds) {
    if (!hasPlayer()) {
        setPosition(0);
        return;
    }
    if (m_loading) {
        m_pendingSeek = seconds;
        m_seekAttempts = 0;
        return;
    }
    const double clamped = qMax(0.0, qMin(seconds, m_duration));
    m_player->setPosition(qint64(std::llround(clamped * 1000.0)));
    setPosition(clamped);
}

void AudioPlayerModel::play(double fromSeconds) {
    seek(fromSeconds);
    if (m_playing || !hasPlayer()) return;
    // A pipeline that is not running may drop a seek: it is made again with
    // the first position the running player reports.
    if (!m_loading) m_pendingSeek = m_position;
    m_seekAttempts = 0;
    toggle();
}

void AudioPlayerModel::cycleRate() {
    const qsizetype at = rates().indexOf(m_rate);
    setRate(rates().at(((at < 0 ? 0 : at) + 1) % rates().size()));
}

void AudioPlayerModel::setRate(float rate) {
    m_rate = rate;
    Settings::standard().set(QStringLiteral("playbackRate"), double(rate));
    if (m_player) m_player->setPlaybackRate(rate);
    emit changed();
}
