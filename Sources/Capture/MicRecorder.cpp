#include "MicRecorder.h"

#include "CaptureJournal.h"
#include "Log.h"
#include "QLExceptionCatcher.h"
#include "TapError.h"

#include <cmath>

std::shared_ptr<MicRecorder> MicRecorder::make(AudioServer& server) {
    return std::shared_ptr<MicRecorder>(new MicRecorder(server));
}

MicRecorder::MicRecorder(AudioServer& server) : m_server(server) {}

MicRecorder::~MicRecorder() {
    if (m_subscription) m_server.unsubscribe(*m_subscription);
    if (m_stream) m_stream->stop();
}

QString MicRecorder::formatDescription(double sampleRate, uint32_t channels) {
    return QStringLiteral("%1Hz %2ch").arg(qint64(std::llround(sampleRate))).arg(channels);
}

MicRecorder::RouteChangeAction MicRecorder::routeChangeAction(double sampleRate, uint32_t channels, int attempt,
                                                              int maxAttempts) {
    if (sampleRate > 0 && channels > 0) return RouteChangeAction::reinstall;
    return attempt >= maxAttempts ? RouteChangeAction::giveUp : RouteChangeAction::retry;
}

AudioFormat MicRecorder::currentInputFormat() {
    AudioFormat format;
    format.sampleType = SampleType::Float32;
    format.interleaved = true;
    const auto info = m_server.serverInfo();
    const auto source = info ? m_server.source(info->defaultSourceName) : std::nullopt;
    if (source && source->format.isValid()) {
        format.sampleRate = source->format.sampleRate;
        format.channels = source->format.channels;
    }
    return format;
}

std::exception_ptr MicRecorder::installTap(const AudioFormat& format) {
    return QLCatchException([&] {
        RecordStreamOptions options;
        options.format = format;
        options.fragmentFrames = tapBufferFrames;
        options.followMoves = true;  // no device named: the server's default, wherever it goes
        options.streamName = QStringLiteral("Quillory microphone");
        const uint64_t generation = ++m_streamGeneration;
        std::weak_ptr<MicRecorder> weak = weak_from_this();
        RecordCallbacks callbacks;
        callbacks.data = [this](const void* data, size_t bytes, std::optional<double>) { handleIO(data, bytes); };
        callbacks.moved = [weak, generation](const QString&) {
            if (auto self = weak.lock()) self->scheduleReinstall(generation, QString());
        };
        callbacks.failed = [weak, generation](const AudioServerError& error) {
            if (auto self = weak.lock()) self->scheduleReinstall(generation, error.message.isEmpty() ? QStringLiteral("?") : error.message);
        };
        m_ioFormat = format;
        AudioServerError error;
        m_stream = m_server.record(options, std::move(callbacks), &error);
        if (!m_stream) throw TapError::audioServer(QStringLiteral("pa_stream_connect_record"), error.code);
    });
}

void MicRecorder::removeTap() {
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

void MicRecorder::handleIO(const void* data, size_t bytes) {
    if (!m_ioWriter) return;
    const PcmBuffer wrapped = PcmBuffer::wrap(m_ioFormat, data, bytes);
    if (wrapped.frameLength() == 0) return;
    if (auto copy = wrapped.detachedCopy()) m_ioWriter->enqueue(std::move(copy));
}

void MicRecorder::start(const QString& path) {
    std::exception_ptr failure;
    m_control.sync([&] {
        try {
            const AudioFormat format = currentInputFormat();
            if (!format.isValid()) throw TapError::audioServer(QStringLiteral("read default input device"),
                                                                m_server.isConnected() ? AudioServerError::noEntity
                                                                                       : AudioServerError::connectionRefused);
            const QString description = formatDescription(format.sampleRate, format.channels);
            auto writer = std::make_shared<AsyncAudioFileWriter>(path, format, 64);
            writer->startWatchdog(QStringLiteral("mic"), std::chrono::seconds(10));
            {
                std::lock_guard lock(m_lock);
                m_tapFormatDescription = description;
            }
            m_slot.open(writer);
            m_ioWriter = writer.get();
            if (std::exception_ptr raised = installTap(format)) {
                m_ioWriter = nullptr;
                m_slot.close(QStringLiteral("mic"));
                QString reason;
                try {
                    std::rethrow_exception(raised);
                } catch (const std::exception& e) {
                    reason = QString::fromUtf8(e.what());
                } catch (...) {
                    reason = QStringLiteral("unknown exception");
                }
                throw MicTapInstallError(reason);
            }
            m_running = true;
            std::weak_ptr<MicRecorder> weak = weak_from_this();
            m_subscription = m_server.subscribe([weak](const AudioServerEvent& event) {
                if (auto self = weak.lock()) self->onServerEvent(event);
            });
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void MicRecorder::scheduleReinstall(uint64_t generation, const QString& why) {
    std::weak_ptr<MicRecorder> weak = weak_from_this();
    m_control.async([weak, generation, why] {
        auto self = weak.lock();
        if (!self || generation != self->m_streamGeneration) return;
        if (!why.isEmpty()) {
            Log::line(QStringLiteral("mic capture lost its stream: %1").arg(why));
            self->m_slot.setFailure(why);
        }
        self->reinstallAfterRouteChange(0);
    });
}

void MicRecorder::onServerEvent(const AudioServerEvent& event) {
    if (event.kind != AudioServerEvent::Kind::Connected) return;
    // A server that came back: reinstall when the tap was lost with the old one.
    std::weak_ptr<MicRecorder> weak = weak_from_this();
    m_control.async([weak] {
        auto self = weak.lock();
        if (self && self->m_running && !self->m_stream) self->reinstallAfterRouteChange(0);
    });
}

void MicRecorder::reinstallAfterRouteChange(int attempt) {
    if (!m_running || !m_ioWriter) return;
    removeTap();
    const AudioFormat format = currentInputFormat();
    std::weak_ptr<MicRecorder> weak = weak_from_this();
    auto again = [this, weak, attempt] {
        m_control.asyncAfter(retryDelay, [weak, attempt] {
            if (auto self = weak.lock()) self->reinstallAfterRouteChange(attempt + 1);
        });
    };
    switch (routeChangeAction(format.sampleRate, format.channels, attempt, maxRouteAttempts)) {
    case RouteChangeAction::reinstall: {
        const QString description = formatDescription(format.sampleRate, format.channels);
        Log::line(QStringLiteral("mic route changed mid-capture, reinstalling tap at %1Hz %2ch")
                      .arg(format.sampleRate, 0, 'f', 0)
                      .arg(format.channels));
        CaptureJournal::append(QStringLiteral("mic-route-change"),
                               {{QStringLiteral("attempt"), attempt}, {QStringLiteral("format"), description}});
        if (std::exception_ptr raised = installTap(format)) {
            QString reason = QStringLiteral("?");
            try {
                std::rethrow_exception(raised);
            } catch (const std::exception& e) {
                reason = QString::fromUtf8(e.what());
            } catch (...) {
            }
            Log::line(QStringLiteral("tap install raised (%1); retrying").arg(reason));
            again();
        }
        break;
    }
    case RouteChangeAction::retry:
        again();
        break;
    case RouteChangeAction::giveUp:
        Log::line(QStringLiteral("mic route never settled (0Hz after 10s); mic channel stays silent, capture continues"));
        CaptureJournal::append(QStringLiteral("mic-route-gaveup"), {{QStringLiteral("attempt"), attempt}});
        break;
    }
}

void MicRecorder::stop() {
    m_control.sync([this] {
        m_running = false;
        if (m_subscription) {
            m_server.unsubscribe(*m_subscription);
            m_subscription.reset();
        }
        removeTap();
        m_ioWriter = nullptr;
    });
    m_slot.close(QStringLiteral("mic"));
}

std::optional<QString> MicRecorder::tapFormatDescription() const {
    std::lock_guard lock(m_lock);
    return m_tapFormatDescription;
}
