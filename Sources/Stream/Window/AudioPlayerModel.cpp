#include "AudioPlayerModel.h"

#include "Settings.h"

#include "AudioFileDecoder.h"

#include <QFileInfo>
#include <QtConcurrent>
#include <cmath>

AudioPlayerModel::AudioPlayerModel(QObject* parent) : QObject(parent) {
    const std::optional<double> stored = Settings::standard().real(QStringLiteral("playbackRate"));
    if (stored && rates().contains(float(*stored))) m_rate = float(*stored);
    m_ticker.setInterval(500);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (m_playback.running()) setPosition(qMin(m_playback.position(), m_duration));
    });
    connect(&m_playback, &AudioPlayback::finished, this, &AudioPlayerModel::finish);
    // No sound server took the sound: paused where the sound stopped.
    connect(&m_playback, &AudioPlayback::failed, this, [this] {
        halt();
        emit changed();
    });
    connect(&m_loader, &QFutureWatcherBase::finished, this, &AudioPlayerModel::onLoaded);
}

AudioPlayerModel::~AudioPlayerModel() = default;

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
    m_playback.stop();
    m_url = path;
    m_failed = false;
    m_pendingSeek.reset();
    m_playerTime = 0;
    m_duration = 0;
    m_loading = QFileInfo::exists(path);
    if (!m_loading) m_failed = true;
    // Opening reads the file's headers: off the GUI thread.
    if (m_loading)
        m_loader.setFuture(QtConcurrent::run([path]() -> std::pair<QString, std::optional<double>> {
            try {
                return {path, AudioFileDecoder(path).duration()};
            } catch (const AudioFileDecoder::Error&) {
                return {path, std::nullopt};
            }
        }));
    setPosition(0);
    emit changed();
}

void AudioPlayerModel::onLoaded() {
    const auto [path, length] = m_loader.result();
    if (path != m_url || !m_loading) return;
    if (!length) {
        fail();
        return;
    }
    m_loading = false;
    m_duration = *length;
    const std::optional<double> pending = m_pendingSeek;
    m_pendingSeek.reset();
    // Asked to play while loading: start now, from the seek if one came.
    if (pending)
        seek(*pending);
    else if (m_playing)
        startPlayback(m_playerTime);
    emit changed();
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

void AudioPlayerModel::startPlayback(double seconds) {
    m_playerTime = seconds;
    m_playback.start(m_url, seconds, m_rate);
}

// Playing ends where the sound is; the next play goes on from there.
void AudioPlayerModel::halt() {
    if (m_playback.running()) m_playerTime = qMin(m_playback.position(), m_duration);
    // Before the sink goes: its destructor runs pending events, and a tick
    // then would show the time of a sink half gone.
    m_ticker.stop();
    m_playback.stop();
    m_playing = false;
}

void AudioPlayerModel::finish() {
    halt();
    m_playerTime = m_duration;
    setPosition(m_duration);
    emit changed();
}

void AudioPlayerModel::toggle() {
    if (!hasPlayer()) {
        setPosition(0);
        return;
    }
    if (m_playing) {
        halt();
        setPosition(m_playerTime);
    } else {
        // Played to the end: start again from the top.
        if (!m_loading && m_playerTime >= m_duration) m_playerTime = 0;
        // While loading, playing starts once the length is known (onLoaded),
        // so that a seek asked for meanwhile is not lost.
        if (!m_loading) startPlayback(m_playerTime);
        m_playing = true;
        m_ticker.start();
    }
    emit changed();
}

void AudioPlayerModel::stop() {
    // The player keeps its time; only the shown position goes back to 0.
    const bool was = m_playing;
    halt();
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
        return;
    }
    const double clamped = qMax(0.0, qMin(seconds, m_duration));
    if (m_playing)
        startPlayback(clamped);
    else
        m_playerTime = clamped;
    setPosition(clamped);
}

void AudioPlayerModel::play(double fromSeconds) {
    seek(fromSeconds);
    if (m_playing || !hasPlayer()) return;
    toggle();
}

void AudioPlayerModel::cycleRate() {
    const qsizetype at = rates().indexOf(m_rate);
    setRate(rates().at(((at < 0 ? 0 : at) + 1) % rates().size()));
}

void AudioPlayerModel::setRate(float rate) {
    m_rate = rate;
    Settings::standard().set(QStringLiteral("playbackRate"), double(rate));
    // A playing file goes on at the new speed from the sound now heard.
    if (m_playing && m_playback.running()) startPlayback(qMin(m_playback.position(), m_duration));
    emit changed();
}

#include "moc_AudioPlayerModel.cpp"
