#include "SystemAudioTap.h"

#include "Log.h"

#include <cmath>

SystemAudioTap::SystemAudioTap(AudioServer& server) : m_server(server) {}

SystemAudioTap::~SystemAudioTap() {
    if (m_stream) m_stream->stop();
}

void SystemAudioTap::start(const QString& path) {
    const auto info = m_server.serverInfo();
    if (!info || info->defaultSinkName.isEmpty())
        throw TapError::audioServer(QStringLiteral("read default output device"),
                                    info ? AudioServerError::noEntity : AudioServerError::connectionRefused);
    const auto sink = m_server.sink(info->defaultSinkName);
    if (!sink || sink->monitorSourceName.isEmpty())
        throw TapError::audioServer(QStringLiteral("read output monitor source"), AudioServerError::noEntity);
    const auto monitor = m_server.source(sink->monitorSourceName);
    if (!monitor || !monitor->format.isValid()) throw TapError::badFormat();
    const AudioFormat format = monitor->format;

    auto writer = std::make_shared<AsyncAudioFileWriter>(path, format, 64);
    writer->startWatchdog(QStringLiteral("system"), std::chrono::seconds(10));
    m_slot.open(writer);
    {
        std::lock_guard lock(m_lock);
        m_monitor = monitor->name;
    }
    m_ioWriter = writer.get();
    m_ioFormat = format;

    RecordStreamOptions options;
    options.deviceName = monitor->name;
    options.format = format;
    options.fragmentFrames = uint32_t(std::max(1L, std::lround(format.sampleRate * 0.01)));
    options.followMoves = false;
    options.streamName = QStringLiteral("Quillory system output");
    RecordCallbacks callbacks;
    callbacks.data = [this](const void* data, size_t bytes, std::optional<double>) { handleIO(data, bytes); };
    callbacks.failed = [this](const AudioServerError& error) {
        // Runs on the audio thread: note it and leave the stream to stop().
        Log::line(QStringLiteral("system capture lost its stream: %1").arg(error.message));
        m_slot.setFailure(TapError::audioServer(QStringLiteral("record stream"), error.code).sentence());
    };
    AudioServerError error;
    m_stream = m_server.record(options, std::move(callbacks), &error);
    if (!m_stream) {
        teardown();
        throw TapError::audioServer(QStringLiteral("pa_stream_connect_record"), error.code);
    }
}

void SystemAudioTap::handleIO(const void* data, size_t bytes) {
    if (!m_ioWriter || !m_ioFormat) return;
    const PcmBuffer wrapped = PcmBuffer::wrap(*m_ioFormat, data, bytes);
    if (wrapped.frameLength() == 0) return;
    if (auto copy = wrapped.detachedCopy()) m_ioWriter->enqueue(std::move(copy));
}

void SystemAudioTap::teardown() {
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    m_ioWriter = nullptr;
    m_slot.close(QStringLiteral("system"));
}

QString SystemAudioTap::monitorSource() const {
    std::lock_guard lock(m_lock);
    return m_monitor;
}
