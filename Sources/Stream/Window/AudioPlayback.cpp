#include "AudioPlayback.h"

#include "AudioFileDecoder.h"
#include "AudioServer.h"
#include "PcmFeed.h"

#include <QTimer>

namespace {

constexpr qsizetype kBytesPerSecond = qsizetype(AudioFileDecoder::kSampleRate) * AudioFileDecoder::kBytesPerFrame;
// Decoded ahead of the sink: enough to ride out a busy machine.
constexpr qsizetype kFeedCapacity = 2 * kBytesPerSecond;
// The stream starts only once this much is decoded, so that its first
// samples are the file's and not an underrun.
constexpr qsizetype kPrefill = kBytesPerSecond / 2;
// The sound server's own buffer: a decoder that stalls this long still
// leaves the speakers fed.
constexpr qsizetype kSinkBuffer = kBytesPerSecond * 3 / 4;
constexpr qsizetype kChunk = 16 * 1024;

}  // namespace

AudioPlayback::AudioPlayback(QObject* parent) : QObject(parent), m_endCheck(new QTimer(this)) {
    m_endCheck->setInterval(50);
    connect(m_endCheck, &QTimer::timeout, this, &AudioPlayback::checkEnd);
}

AudioPlayback::~AudioPlayback() {
    stop();
}

void AudioPlayback::start(const QString& path, double seconds, float tempo) {
    stop();
    ++m_run;
    m_start = seconds;
    m_tempo = tempo;
    m_ended = false;
    m_lastPlayed = -1;
    m_stall.invalidate();
    m_feed = new PcmFeed(kFeedCapacity, this);
    const quint64 run = m_run;
    connect(m_feed, &PcmFeed::fed, this, [this, run] { if (run == m_run) onFed(); }, Qt::QueuedConnection);
    PcmFeed* feed = m_feed;
    m_worker = std::thread([feed, path, seconds, tempo] {
        try {
            AudioFileDecoder decoder(path);
            decoder.start(seconds, tempo);
            QByteArray chunk;
            bool more = true;
            while (more) {
                more = decoder.read(chunk);
                if ((chunk.size() >= kChunk || !more) && !chunk.isEmpty()) {
                    if (!feed->put(chunk)) return;
                    chunk.clear();
                }
            }
        } catch (const AudioFileDecoder::Error&) {
            // What was decoded plays; a damaged file ends there.
        }
        // The sound server restarts a stream that ran dry only once it holds
        // a buffer's worth again: silence after the end lets the last words
        // of a file that ran dry near its end be heard.
        feed->finishInput(kSinkBuffer);
    });
}

void AudioPlayback::stop() {
    ++m_run;
    m_endCheck->stop();
    if (m_feed) m_feed->cancel();
    if (m_worker.joinable()) m_worker.join();
    // The stream first: once it has stopped it reads its feed no more.
    if (m_stream) m_stream->stop();
    m_stream.reset();
    delete m_feed;
    m_feed = nullptr;
}

double AudioPlayback::position() const {
    if (!m_stream) return m_start;
    return m_start + double(m_stream->playedUSecs()) / 1e6 * m_tempo;
}

void AudioPlayback::onFed() {
    if (!m_feed) return;
    // A stream that ran dry asks again for what it lacks.
    if (m_stream) {
        m_stream->wake();
        return;
    }
    const bool ended = m_feed->inputEnded();
    if (!ended && m_feed->waiting() < kPrefill) return;
    if (ended && m_feed->given() == 0) {
        // Nothing to play from here on (a start at the very end).
        m_ended = true;
        emit finished();
        return;
    }
    PlayStreamOptions options;
    options.format = AudioFormat{double(AudioFileDecoder::kSampleRate), uint32_t(AudioFileDecoder::kChannels),
                                 SampleType::Int16, true};
    options.bufferBytes = uint32_t(kSinkBuffer);
    PlayCallbacks callbacks;
    PcmFeed* feed = m_feed;
    callbacks.pull = [feed](void* data, size_t bytes) {
        return size_t(feed->take(static_cast<char*>(data), qsizetype(bytes)));
    };
    // On the sound server's thread; the stream is stopped before this
    // object goes, so the pointer is alive while the callback runs.
    callbacks.failed = [this, run = m_run](const AudioServerError&) { failLater(run); };
    AudioServerError error;
    m_stream = AudioServer::shared().play(options, std::move(callbacks), &error);
    if (!m_stream) {
        failLater(m_run);
        return;
    }
    m_endCheck->start();
}

void AudioPlayback::failLater(quint64 run) {
    QMetaObject::invokeMethod(this, [this, run] {
        if (run != m_run || m_ended) return;
        stop();
        emit failed();
    }, Qt::QueuedConnection);
}

// The end is reached once the stream has played every byte the worker gave.
void AudioPlayback::checkEnd() {
    if (!m_stream || m_ended || !m_feed->drained()) return;
    const qint64 played = m_stream->playedUSecs();
    if (played != m_lastPlayed || !m_stall.isValid()) {
        m_lastPlayed = played;
        m_stall.start();
    }
    const double given = double(m_feed->given()) / double(kBytesPerSecond);
    // A stream whose clock stops short of the end still ends, a little later.
    if (double(played) / 1e6 + 0.01 < given && m_stall.elapsed() < 2000) return;
    m_ended = true;
    m_endCheck->stop();
    emit finished();
}

#include "moc_AudioPlayback.cpp"
