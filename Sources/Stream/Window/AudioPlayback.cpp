#include "AudioPlayback.h"

#include "AudioFileDecoder.h"
#include "PcmFeed.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QTimer>

namespace {

constexpr qsizetype kBytesPerSecond = qsizetype(AudioFileDecoder::kSampleRate) * AudioFileDecoder::kBytesPerFrame;
// Decoded ahead of the sink: enough to ride out a busy machine.
constexpr qsizetype kFeedCapacity = 2 * kBytesPerSecond;
// The sink starts only once this much is decoded, so that its first
// samples are the file's and not an underrun.
constexpr qsizetype kPrefill = kBytesPerSecond / 2;
// The sound server's own buffer: a GUI thread that stalls this long still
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
    // The sink first: it reads its feed until it is gone. Stopped before it
    // is deleted: Qt 6.4's sink destructor runs pending events after closing
    // its stream, and a feed it queued to itself while still active would
    // then write to the closed stream and abort in libpulse.
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
    }
    delete m_sink;
    m_sink = nullptr;
    delete m_feed;
    m_feed = nullptr;
}

double AudioPlayback::position() const {
    if (!m_sink) return m_start;
    return m_start + double(m_sink->processedUSecs()) / 1e6 * m_tempo;
}

void AudioPlayback::onFed() {
    if (m_sink || !m_feed) return;
    const bool ended = m_feed->inputEnded();
    if (!ended && m_feed->waiting() < kPrefill) return;
    if (ended && m_feed->given() == 0) {
        // Nothing to play from here on (a start at the very end).
        m_ended = true;
        emit finished();
        return;
    }
    QAudioFormat format;
    format.setSampleRate(AudioFileDecoder::kSampleRate);
    format.setChannelCount(AudioFileDecoder::kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    // No parent: deleted in stop, before its feed, never by a parent's
    // clean-up (that crashed in Qt 6.4's sink destructor).
    m_sink = new QAudioSink(format);
    m_sink->setBufferSize(kSinkBuffer);
    connect(m_sink, &QAudioSink::stateChanged, this, &AudioPlayback::onSinkState);
    m_sink->start(m_feed);
    m_endCheck->start();
}

void AudioPlayback::onSinkState() {
    if (!m_sink || m_ended) return;
    if (m_sink->state() == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        // Not from within the sink's own signal: the sink goes with the run.
        const quint64 run = m_run;
        QMetaObject::invokeMethod(this, [this, run] {
            if (run != m_run) return;
            stop();
            emit failed();
        }, Qt::QueuedConnection);
        return;
    }
}

// The end is reached once the sink has played every byte the worker gave.
void AudioPlayback::checkEnd() {
    if (!m_sink || m_ended || !m_feed->drained()) return;
    const qint64 played = m_sink->processedUSecs();
    if (played != m_lastPlayed || !m_stall.isValid()) {
        m_lastPlayed = played;
        m_stall.start();
    }
    const double given = double(m_feed->given()) / double(kBytesPerSecond);
    // A sink whose clock stops short of the end still ends, a little later.
    if (double(played) / 1e6 + 0.01 < given && m_stall.elapsed() < 2000) return;
    m_ended = true;
    m_endCheck->stop();
    emit finished();
}

#include "moc_AudioPlayback.cpp"
