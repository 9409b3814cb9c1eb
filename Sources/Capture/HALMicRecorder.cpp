#include "HALMicRecorder.h"

#include "CaptureJournal.h"
#include "Log.h"
#include "MicRecorder.h"

#include <cmath>

std::shared_ptr<HALMicRecorder> HALMicRecorder::make(FillPolicy fill, AudioServer& server) {
    return std::shared_ptr<HALMicRecorder>(new HALMicRecorder(fill, server));
}

HALMicRecorder::HALMicRecorder(FillPolicy fill, AudioServer& server) : m_server(server), m_fill(fill) {}

HALMicRecorder::~HALMicRecorder() {
    // The stream's callbacks point at this object: end it before anything goes.
    if (m_subscription) m_server.unsubscribe(*m_subscription);
    if (m_stream) m_stream->stop();
}

HALMicRecorder::FillPolicy HALMicRecorder::parseFill(const std::optional<QString>& text) {
    if (!text) return FillPolicy::silence;
    return text->trimmed().toLower() == QLatin1String("none") ? FillPolicy::none : FillPolicy::silence;
}

HALMicRecorder::FillPolicy HALMicRecorder::currentFill(const Settings& defaults) {
    return parseFill(defaults.string(QStringLiteral("micStallFill")));
}

QString HALMicRecorder::rawValue(FillPolicy fill) {
    return fill == FillPolicy::none ? QStringLiteral("none") : QStringLiteral("silence");
}

template <typename F> void HALMicRecorder::onControl(F&& work) {
    std::weak_ptr<HALMicRecorder> weak = weak_from_this();
    m_control.async([weak, work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

std::optional<AudioFormat> HALMicRecorder::inputFormat(const AudioDeviceRecord& source) {
    if (!source.format.isValid()) return std::nullopt;
    return source.format;
}

void HALMicRecorder::start(const QString& path) {
    std::exception_ptr failure;
    m_control.sync([&] {
        try {
            startOnControl(path);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void HALMicRecorder::startOnControl(const QString& path) {
    const auto info = m_server.serverInfo();
    const auto source = info ? m_server.source(info->defaultSourceName) : std::nullopt;
    if (!source)
        throw TapError::audioServer(QStringLiteral("read default input device"),
                                    info ? AudioServerError::noEntity : AudioServerError::connectionRefused);
    const auto format = inputFormat(*source);
    if (!format) throw TapError::badFormat();

    m_deviceIndex = source->index;
    m_deviceUID = source->name;
    m_deviceName = source->description;
    m_nominalRate = source->format.sampleRate > 0 ? std::optional<double>(source->format.sampleRate) : std::nullopt;
    const QString description = MicRecorder::formatDescription(format->sampleRate, format->channels);

    auto writer = std::make_shared<AsyncAudioFileWriter>(path, *format, 64);
    writer->startWatchdog(QStringLiteral("mic"), std::chrono::seconds(10));
    m_slot.open(writer);
    {
        std::lock_guard lock(m_lock);
        m_tapFormatDescription = description;
    }
    m_ioWriter = writer.get();
    setIOFormat(*format);
    m_startedAt = std::chrono::steady_clock::now();
    try {
        startIOProc(*format);
    } catch (...) {
        m_ioWriter = nullptr;
        m_slot.close(QStringLiteral("mic"));
        throw;
    }
    m_running = true;
    std::weak_ptr<HALMicRecorder> weak = weak_from_this();
    m_subscription = m_server.subscribe([weak](const AudioServerEvent& event) {
        if (auto self = weak.lock()) self->onServerEvent(event);
    });
}

void HALMicRecorder::startIOProc(const AudioFormat& format) {
    RecordStreamOptions options;
    options.deviceName = m_deviceUID;
    options.format = format;
    options.fragmentFrames = uint32_t(std::max(1L, std::lround(format.sampleRate * 0.01)));
    options.followMoves = false;
    options.streamName = QStringLiteral("Quillory microphone");
    const uint64_t generation = ++m_streamGeneration;
    std::weak_ptr<HALMicRecorder> weak = weak_from_this();
    RecordCallbacks callbacks;
    callbacks.data = [this](const void* data, size_t bytes, std::optional<double> sampleTime) {
        handleIO(data, bytes, sampleTime);
    };
    callbacks.failed = [weak, generation](const AudioServerError& error) {
        if (auto self = weak.lock())
            self->onControl([generation, error](HALMicRecorder& me) { me.onStreamFailed(generation, error); });
    };
    AudioServerError error;
    m_stream = m_server.record(options, std::move(callbacks), &error);
    if (!m_stream) throw TapError::audioServer(QStringLiteral("pa_stream_connect_record"), error.code);
    Log::line(QStringLiteral("mic recording HAL-direct on %1 at %2Hz %3ch")
                  .arg(m_deviceName)
                  .arg(format.sampleRate, 0, 'f', 0)
                  .arg(format.channels));
}

void HALMicRecorder::stopIOProc() {
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

void HALMicRecorder::setIOFormat(const AudioFormat& format) {
    // Only called while no stream runs, so the audio thread never sees it change.
    m_ioFormat = format;
    m_expectedSampleTime.reset();
    m_ioMaxFillFrames = maxFillFrames(format.sampleRate);
}

void HALMicRecorder::handleIO(const void* data, size_t bytes, std::optional<double> sampleTime) {
    if (!m_ioWriter || !m_ioFormat) return;
    PcmBuffer wrapped = PcmBuffer::wrap(*m_ioFormat, data, bytes);
    if (wrapped.frameLength() == 0) return;
    if (sampleTime) {
        if (m_expectedSampleTime) {
            if (const auto gap = stallFrames(*m_expectedSampleTime, *sampleTime, wrapped.frameLength())) report(*gap);
        }
        m_expectedSampleTime = *sampleTime + wrapped.frameLength();
    }
    auto copy = wrapped.detachedCopy();
    if (!copy) return;
    m_ioWriter->enqueue(std::move(copy));
}

std::optional<int64_t> HALMicRecorder::stallFrames(double expected, double sampleTime, uint32_t bufferFrames) {
    if (!std::isfinite(expected) || !std::isfinite(sampleTime) || bufferFrames == 0) return std::nullopt;
    if (!(sampleTime > expected)) return std::nullopt;
    const int64_t gap = std::llround(sampleTime - expected);
    if (gap <= int64_t(bufferFrames)) return std::nullopt;
    return gap;
}

int64_t HALMicRecorder::maxFillFrames(double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return 0;
    return std::llround(rate * 5);
}

int64_t HALMicRecorder::fillFrames(int64_t gap, FillPolicy policy, int64_t maxFill) {
    if (policy != FillPolicy::silence || gap <= 0 || maxFill <= 0) return 0;
    return std::min(gap, maxFill);
}

void HALMicRecorder::report(int64_t gap) {
    const int64_t filled = fillFrames(gap, m_fill, m_ioMaxFillFrames);
    if (filled > 0) m_ioWriter->enqueueSilence(*m_ioFormat, filled);
    const QJsonObject fields = stallFields(elapsed(), gap, m_ioFormat->sampleRate, m_fill, filled);
    m_journal.async([fields] { CaptureJournal::append(QStringLiteral("mic-stall"), fields); });
}

QJsonObject HALMicRecorder::stallFields(double seconds, int64_t gapFrames, double rate, FillPolicy policy,
                                        int64_t filledFrames) {
    QJsonObject fields{{QStringLiteral("seconds"), CaptureJournal::rounded(seconds, 2)},
                       {QStringLiteral("gapFrames"), qint64(gapFrames)},
                       {QStringLiteral("fill"), rawValue(policy)},
                       {QStringLiteral("filledFrames"), qint64(filledFrames)}};
    if (rate > 0) {
        fields.insert(QStringLiteral("rate"), qint64(std::llround(rate)));
        fields.insert(QStringLiteral("gapMs"), CaptureJournal::rounded(double(gapFrames) / rate * 1000.0, 1));
    }
    return fields;
}

QJsonObject HALMicRecorder::switchFields(double seconds, const QString& oldDevice, const QString& newDevice,
                                         const QString& format) {
    QJsonObject fields{{QStringLiteral("seconds"), CaptureJournal::rounded(seconds, 2)}};
    if (!oldDevice.isEmpty()) fields.insert(QStringLiteral("oldDevice"), oldDevice);
    if (!newDevice.isEmpty()) fields.insert(QStringLiteral("newDevice"), newDevice);
    if (!format.isEmpty()) fields.insert(QStringLiteral("format"), format);
    return fields;
}

QJsonObject HALMicRecorder::rateFields(double seconds, std::optional<double> oldRate, std::optional<double> newRate,
                                       const std::optional<QString>& format) {
    QJsonObject fields{{QStringLiteral("seconds"), CaptureJournal::rounded(seconds, 2)}};
    if (oldRate && *oldRate > 0) fields.insert(QStringLiteral("oldRate"), qint64(std::llround(*oldRate)));
    if (newRate && *newRate > 0) fields.insert(QStringLiteral("newRate"), qint64(std::llround(*newRate)));
    if (format && !format->isEmpty()) fields.insert(QStringLiteral("format"), *format);
    return fields;
}

void HALMicRecorder::onServerEvent(const AudioServerEvent& event) {
    using K = AudioServerEvent::Kind;
    switch (event.kind) {
    case K::ServerChanged:
    case K::Connected:
        onControl([](HALMicRecorder& me) { me.handleDefaultInputChange(0); });
        break;
    case K::SourceChanged:
        onControl([index = event.index](HALMicRecorder& me) {
            if (me.m_stream && index == me.m_deviceIndex) me.handleNominalRateChange();
        });
        break;
    default:
        break;
    }
}

void HALMicRecorder::onStreamFailed(uint64_t generation, const AudioServerError& error) {
    if (!m_running || generation != m_streamGeneration || !m_stream) return;
    const TapError failure = TapError::audioServer(QStringLiteral("record stream"), error.code);
    Log::line(QStringLiteral("mic capture lost its stream: %1 (%2)").arg(failure.sentence(), error.message));
    m_slot.setFailure(failure.sentence());
    stopIOProc();
    // The same path as a change of the default input: try again until the
    // server and a default source are back, then give up.
    handleDefaultInputChange(0);
}

void HALMicRecorder::handleDefaultInputChange(int attempt) {
    if (!m_running) return;
    const auto info = m_server.serverInfo();
    const auto source = info ? m_server.source(info->defaultSourceName) : std::nullopt;
    if (!source) {
        retryDeviceChange(attempt);
        return;
    }
    if (source->name == m_deviceUID && m_stream) return;
    const auto format = inputFormat(*source);
    if (!format) {
        retryDeviceChange(attempt);
        return;
    }
    const QString oldName = m_deviceName;
    stopIOProc();
    m_deviceIndex = source->index;
    m_deviceUID = source->name;
    m_deviceName = source->description;
    m_nominalRate = source->format.sampleRate > 0 ? std::optional<double>(source->format.sampleRate) : std::nullopt;
    const QString description = MicRecorder::formatDescription(format->sampleRate, format->channels);
    setIOFormat(*format);
    try {
        startIOProc(*format);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("mic HAL restart on the new default input failed: %1").arg(QString::fromUtf8(error.what())));
        retryDeviceChange(attempt);
        return;
    }
    CaptureJournal::append(QStringLiteral("mic-device-switch"),
                           switchFields(elapsed(), oldName, m_deviceName, description));
}

void HALMicRecorder::retryDeviceChange(int attempt) {
    if (MicRecorder::routeChangeAction(0, 0, attempt, maxRouteAttempts) == MicRecorder::RouteChangeAction::giveUp) {
        Log::line(QStringLiteral("mic HAL input never settled; mic channel stays silent, capture continues"));
        CaptureJournal::append(QStringLiteral("mic-route-gaveup"), {{QStringLiteral("attempt"), attempt}});
        return;
    }
    std::weak_ptr<HALMicRecorder> weak = weak_from_this();
    m_control.asyncAfter(retryDelay, [weak, attempt] {
        if (auto self = weak.lock()) self->handleDefaultInputChange(attempt + 1);
    });
}

void HALMicRecorder::handleNominalRateChange() {
    if (!m_running || m_deviceUID.isEmpty()) return;
    const auto source = m_server.source(m_deviceUID);
    const std::optional<double> rate =
        source && source->format.sampleRate > 0 ? std::optional<double>(source->format.sampleRate) : std::nullopt;
    if (rate == m_nominalRate) return;
    const auto old = m_nominalRate;
    m_nominalRate = rate;
    // The stream keeps its own format through a rate change (the server
    // converts), so only the journal hears of it.
    std::optional<QString> description;
    if (source) {
        if (const auto format = inputFormat(*source))
            description = MicRecorder::formatDescription(format->sampleRate, format->channels);
    }
    CaptureJournal::append(QStringLiteral("mic-rate-change"), rateFields(elapsed(), old, rate, description));
}

double HALMicRecorder::elapsed() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startedAt).count();
    return std::max(0.0, seconds);
}

void HALMicRecorder::stop() {
    m_control.sync([this] {
        m_running = false;
        if (m_subscription) {
            m_server.unsubscribe(*m_subscription);
            m_subscription.reset();
        }
        stopIOProc();
        m_ioWriter = nullptr;
    });
    m_slot.close(QStringLiteral("mic"));
}

std::optional<QString> HALMicRecorder::tapFormatDescription() const {
    std::lock_guard lock(m_lock);
    return m_tapFormatDescription;
}
