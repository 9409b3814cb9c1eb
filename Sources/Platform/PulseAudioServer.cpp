#include "PulseAudioServer.h"

#include "Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

// Holds the main loop's lock for a scope. The lock is recursive, so code that
// already runs on the loop's thread may take it again.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

QString prop(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

AudioFormat formatOf(const pa_sample_spec& spec) {
    AudioFormat format;
    format.sampleRate = spec.rate;
    format.channels = spec.channels;
    format.interleaved = true;
    switch (spec.format) {
    case PA_SAMPLE_S16LE: format.sampleType = SampleType::Int16; break;
    case PA_SAMPLE_S32LE: format.sampleType = SampleType::Int32; break;
    case PA_SAMPLE_FLOAT32LE: format.sampleType = SampleType::Float32; break;
    default:
        // Anything else (8-bit, 24-bit, A-law, big-endian) is recorded as
        // float; the server converts.
        format.sampleType = SampleType::Float32;
        break;
    }
    if (!pa_sample_spec_valid(&spec)) format = AudioFormat{};
    return format;
}

std::optional<pa_sample_format_t> paFormat(SampleType type) {
    switch (type) {
    case SampleType::Int16: return PA_SAMPLE_S16LE;
    case SampleType::Int32: return PA_SAMPLE_S32LE;
    case SampleType::Float32: return PA_SAMPLE_FLOAT32LE;
    case SampleType::Float64: return std::nullopt;
    }
    return std::nullopt;
}

AudioServerError errorFrom(int code) {
    return AudioServerError{QString::fromUtf8(pa_strerror(code)), code};
}

// The sample spec a stream of `format` is opened with; none, with `error`
// set, for a format libpulse cannot take.
std::optional<pa_sample_spec> streamSpec(const AudioFormat& format, AudioServerError* error) {
    const auto type = paFormat(format.sampleType);
    pa_sample_spec spec{};
    spec.format = type.value_or(PA_SAMPLE_INVALID);
    spec.rate = uint32_t(format.sampleRate + 0.5);
    spec.channels = uint8_t(format.channels);
    if (!type || !format.interleaved || !pa_sample_spec_valid(&spec)) {
        if (error) *error = errorFrom(PA_ERR_INVALID);
        return std::nullopt;
    }
    return spec;
}

// A query in flight: the caller waits on `wake`; the loop's callback fills the
// result and sets `done` while holding the loop's lock, so the caller can tell
// under that lock whether the callback is still to come.
struct QueryState {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::optional<AudioServerInfo> info;
    std::vector<AudioDeviceRecord> devices;
    std::vector<AudioRecordingStream> streams;
    std::vector<AudioPlaybackStream> playback;
    bool succeeded = false;

    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        wake.notify_all();
    }
};

// Waits for a query; on time-out or a dead connection the operation is
// cancelled under the loop's lock, so its callback can no longer run.
bool await(pa_threaded_mainloop* loop, pa_operation* op, QueryState& state, std::chrono::milliseconds timeout) {
    if (!op) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            if (state.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return state.done; })) break;
        }
        LoopLock lock(loop);
        if (state.done) break;
        if (pa_operation_get_state(op) != PA_OPERATION_RUNNING || std::chrono::steady_clock::now() >= deadline) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            return false;
        }
    }
    LoopLock lock(loop);
    pa_operation_unref(op);
    return true;
}

// The fields sources and sinks share.
template <typename Info> AudioDeviceRecord deviceRecord(const Info* i) {
    AudioDeviceRecord r;
    r.index = i->index;
    r.name = QString::fromUtf8(i->name);
    r.description = QString::fromUtf8(i->description ? i->description : "");
    r.format = formatOf(i->sample_spec);
    r.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    r.api = prop(i->proplist, PA_PROP_DEVICE_API);
    r.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    r.deviceClass = prop(i->proplist, PA_PROP_DEVICE_CLASS);
    r.profileName = prop(i->proplist, PA_PROP_DEVICE_PROFILE_NAME);
    r.masterDevice = prop(i->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
    return r;
}

AudioDeviceRecord sourceRecord(const pa_source_info* i) {
    AudioDeviceRecord r = deviceRecord(i);
    r.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    return r;
}

AudioDeviceRecord sinkRecord(const pa_sink_info* i) {
    AudioDeviceRecord r = deviceRecord(i);
    r.monitorSourceName = QString::fromUtf8(i->monitor_source_name ? i->monitor_source_name : "");
    return r;
}

AudioRecordingStream recordingStreamRecord(const pa_source_output_info* i) {
    AudioRecordingStream r;
    r.index = i->index;
    r.corked = i->corked != 0;
    r.applicationId = prop(i->proplist, PA_PROP_APPLICATION_ID);
    r.portalAppId = prop(i->proplist, "pipewire.access.portal.app_id");
    r.applicationName = prop(i->proplist, PA_PROP_APPLICATION_NAME);
    r.processBinary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    r.mediaName = prop(i->proplist, PA_PROP_MEDIA_NAME);
    r.resampleMethod = QString::fromUtf8(i->resample_method ? i->resample_method : "");
    bool ok = false;
    const int32_t pid = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    if (ok && pid > 0) r.pid = pid;
    r.sourceIndex = i->source;
    return r;
}

// One record stream of the connection. Its callbacks run on the loop's thread
// with the loop's lock held; `stop()` clears them under the same lock.
class PulseRecordStream final : public RecordStream {
public:
    PulseRecordStream(PulseAudioServer* server, RecordCallbacks callbacks, const AudioFormat& format)
        : m_server(server), m_callbacks(std::move(callbacks)),
          m_frameBytes(format.channels * uint32_t(AudioFormat::bytesPerSample(format.sampleType))) {}

    ~PulseRecordStream() override { stop(); }

    void stop() override {
        LoopLock lock(m_server->loop());
        if (!m_stream) return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    QString deviceName() const override {
        LoopLock lock(m_server->loop());
        return m_device;
    }

    // Called with the loop's lock held.
    bool open(pa_context* context, const RecordStreamOptions& options, AudioServerError* error) {
        const std::optional<pa_sample_spec> spec = streamSpec(options.format, error);
        if (!spec) return false;
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        const QByteArray streamName = options.streamName.toUtf8();
        m_stream = pa_stream_new_with_proplist(context, streamName.constData(), &*spec, &map, props);
        pa_proplist_free(props);
        if (!m_stream) {
            if (error) *error = errorFrom(pa_context_errno(context));
            return false;
        }
        pa_stream_set_state_callback(m_stream, &PulseRecordStream::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseRecordStream::onRead, this);
        pa_stream_set_moved_callback(m_stream, &PulseRecordStream::onMoved, this);
        pa_stream_set_overflow_callback(m_stream, &PulseRecordStream::onOverload, this);
        pa_stream_set_underflow_callback(m_stream, &PulseRecordStream::onOverload, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        if (options.fragmentFrames > 0) attr.fragsize = options.fragmentFrames * m_frameBytes;
        int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE;
        if (!options.followMoves) flags |= PA_STREAM_DONT_MOVE;
        const QByteArray device = options.deviceName.toUtf8();
        m_device = options.deviceName;
        if (pa_stream_connect_record(m_stream, options.deviceName.isEmpty() ? nullptr : device.constData(), &attr,
                                     pa_stream_flags_t(flags)) < 0) {
            if (error) *error = errorFrom(pa_context_errno(context));
            stopLocked();
            return false;
        }
        return true;
    }

    pa_stream* stream() const { return m_stream; }
    void stopLocked() { stop(); }

    // Waits (without the loop's lock) for the next state change, at most `slice`.
    void waitForStateChange(std::chrono::milliseconds slice) {
        std::unique_lock lock(m_stateMutex);
        const uint64_t seen = m_stateChanges;
        m_stateWake.wait_for(lock, slice, [&] { return m_stateChanges != seen; });
    }

private:
    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseRecordStream*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            if (const char* name = pa_stream_get_device_name(s)) me->m_device = QString::fromUtf8(name);
            me->m_ready = true;
        }
        {
            std::lock_guard lock(me->m_stateMutex);
            ++me->m_stateChanges;
        }
        me->m_stateWake.notify_all();
        // A stream that never got ready is reported to the opener, not here.
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && me->m_ready && !me->m_failedReported) {
            me->m_failedReported = true;
            const AudioServerError error = errorFrom(pa_context_errno(pa_stream_get_context(s)));
            if (me->m_callbacks.failed) {
                try {
                    me->m_callbacks.failed(error);
                } catch (...) {
                }
            }
        }
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseRecordStream*>(self);
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            const uint64_t frames = me->m_frameBytes ? bytes / me->m_frameBytes : 0;
            if (!data) {
                // A hole: the server lost audio for this stream.
                me->m_position += frames;
                me->m_server->publish({AudioServerEvent::Kind::Overload, pa_stream_get_device_index(s), me->m_device, true});
            } else if (me->m_callbacks.data) {
                try {
                    me->m_callbacks.data(data, bytes, double(me->m_position));
                } catch (...) {
                }
                me->m_position += frames;
            }
            pa_stream_drop(s);
        }
    }

    static void onMoved(pa_stream* s, void* self) {
        auto* me = static_cast<PulseRecordStream*>(self);
        if (const char* name = pa_stream_get_device_name(s)) me->m_device = QString::fromUtf8(name);
        if (me->m_callbacks.moved) {
            try {
                me->m_callbacks.moved(me->m_device);
            } catch (...) {
            }
        }
    }

    static void onOverload(pa_stream* s, void* self) {
        auto* me = static_cast<PulseRecordStream*>(self);
        me->m_server->publish({AudioServerEvent::Kind::Overload, pa_stream_get_device_index(s), me->m_device, true});
    }

    PulseAudioServer* m_server;
    RecordCallbacks m_callbacks;
    uint32_t m_frameBytes;
    pa_stream* m_stream = nullptr;
    QString m_device;
    uint64_t m_position = 0;
    bool m_failedReported = false;
    bool m_ready = false;
    std::mutex m_stateMutex;
    std::condition_variable m_stateWake;
    uint64_t m_stateChanges = 0;
};

// One playback stream of the connection. Its callbacks run on the loop's
// thread with the loop's lock held; `stop()` clears them under the same lock,
// so a stream stopped before its source goes never reads it again.
class PulsePlayStream final : public PlayStream {
public:
    PulsePlayStream(pa_threaded_mainloop* loop, PlayCallbacks callbacks, const AudioFormat& format)
        : m_loop(loop), m_callbacks(std::move(callbacks)),
          m_frameBytes(format.channels * uint32_t(AudioFormat::bytesPerSample(format.sampleType))) {}

    ~PulsePlayStream() override { stop(); }

    void stop() override {
        LoopLock lock(m_loop);
        if (!m_stream) return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    void wake() override {
        LoopLock lock(m_loop);
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
        const size_t missing = pa_stream_writable_size(m_stream);
        if (missing != size_t(-1)) fill(missing);
    }

    int64_t playedUSecs() const override {
        LoopLock lock(m_loop);
        pa_usec_t played = 0;
        // The server's estimate may run ahead of what it was given (its
        // transport time is added): no sound is played before it is written.
        if (m_stream && pa_stream_get_time(m_stream, &played) == 0)
            m_played = std::max(m_played, std::min(int64_t(played), int64_t(pa_bytes_to_usec(m_written, &m_spec))));
        return m_played;
    }

    // Called with the loop's lock held.
    bool open(pa_context* context, const PlayStreamOptions& options, AudioServerError* error) {
        const std::optional<pa_sample_spec> spec = streamSpec(options.format, error);
        if (!spec) return false;
        m_spec = *spec;
        pa_channel_map map;
        pa_channel_map_init_extend(&map, m_spec.channels, PA_CHANNEL_MAP_DEFAULT);
        const QByteArray streamName = options.streamName.toUtf8();
        m_stream = pa_stream_new(context, streamName.constData(), &m_spec, &map);
        if (!m_stream) {
            if (error) *error = errorFrom(pa_context_errno(context));
            return false;
        }
        pa_stream_set_state_callback(m_stream, &PulsePlayStream::onState, this);
        pa_stream_set_write_callback(m_stream, &PulsePlayStream::onWrite, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        if (options.bufferBytes > 0) attr.tlength = options.bufferBytes - options.bufferBytes % m_frameBytes;
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                             PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            if (error) *error = errorFrom(pa_context_errno(context));
            stop();
            return false;
        }
        return true;
    }

private:
    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulsePlayStream*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) || me->m_failedReported) return;
        me->m_failedReported = true;
        if (!me->m_callbacks.failed) return;
        try {
            me->m_callbacks.failed(errorFrom(pa_context_errno(pa_stream_get_context(s))));
        } catch (...) {
        }
    }

    static void onWrite(pa_stream*, size_t bytes, void* self) { static_cast<PulsePlayStream*>(self)->fill(bytes); }

    // Hands the server up to `bytes` of what the source has; what it lacks
    // now is asked again at the next wake.
    void fill(size_t bytes) {
        while (bytes >= m_frameBytes && m_callbacks.pull) {
            void* buffer = nullptr;
            size_t room = bytes;
            if (pa_stream_begin_write(m_stream, &buffer, &room) < 0 || !buffer) return;
            room -= room % m_frameBytes;
            size_t given = 0;
            try {
                given = room > 0 ? std::min(room, m_callbacks.pull(buffer, room)) : 0;
            } catch (...) {
            }
            given -= given % m_frameBytes;
            if (given == 0) {
                pa_stream_cancel_write(m_stream);
                return;
            }
            if (pa_stream_write(m_stream, buffer, given, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            m_written += given;
            bytes -= given;
        }
    }

    pa_threaded_mainloop* m_loop;
    PlayCallbacks m_callbacks;
    uint32_t m_frameBytes;
    pa_stream* m_stream = nullptr;
    pa_sample_spec m_spec{};
    bool m_failedReported = false;
    // Under the loop's lock.
    uint64_t m_written = 0;
    mutable int64_t m_played = 0;
};

}  // namespace

AudioServer& AudioServer::shared() {
    static PulseAudioServer server;
    return server;
}

std::chrono::milliseconds PulseAudioServer::backoff(int failures) {
    // 0.25 s, doubling up to once a minute: a restarting server is back
    // within the first few, and the socket watch calls early for one that
    // starts later.
    const int step = std::clamp(failures, 0, 8);
    return std::min(std::chrono::milliseconds(250 << step), std::chrono::milliseconds(60000));
}

PulseAudioServer::PulseAudioServer() {
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, "quillory-audio");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        Log::line(QStringLiteral("the audio server's event loop did not start"));
        return;
    }
    LoopLock lock(m_loop);
    m_socketWatch = std::make_unique<PulseSocketWatch>(pa_threaded_mainloop_get_api(m_loop),
                                                       [this] { reconnectSoonLocked(); });
    connectLocked();
}

PulseAudioServer::~PulseAudioServer() {
    if (!m_loop) return;
    {
        LoopLock lock(m_loop);
        m_shuttingDown = true;
        m_socketWatch.reset();
        if (m_retry) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseAudioServer::connectLocked() {
    if (m_shuttingDown) return;
    ++m_attempts;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillory");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.quillory.app");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Quillory", props);
    pa_proplist_free(props);
    if (!m_context) {
        markSettled(false);
        scheduleReconnectLocked();
        return;
    }
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* self) { static_cast<PulseAudioServer*>(self)->onContextState(); }, this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
            const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const int what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            auto* me = static_cast<PulseAudioServer*>(self);
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
                me->onSourceOutputEventLocked(what, index);
                return;
            }
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) me->onSourceEventLocked(what, index);
            using K = AudioServerEvent::Kind;
            AudioServerEvent event;
            event.index = index;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
                event.kind = K::ServerChanged;
            } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
                event.kind = what == PA_SUBSCRIPTION_EVENT_NEW ? K::SourceAdded
                             : what == PA_SUBSCRIPTION_EVENT_REMOVE ? K::SourceRemoved
                                                                   : K::SourceChanged;
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                if (what != PA_SUBSCRIPTION_EVENT_NEW) return;
                event.kind = K::PlaybackAdded;
                event.input = false;
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
                event.kind = what == PA_SUBSCRIPTION_EVENT_NEW ? K::SinkAdded
                             : what == PA_SUBSCRIPTION_EVENT_REMOVE ? K::SinkRemoved
                                                                   : K::SinkChanged;
                event.input = false;
            } else {
                return;
            }
            me->publish(event);
        },
        this);
    // No autospawn: the desktop's session starts the server; a connection
    // that fails is retried with back-off instead.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        markSettled(false);
        scheduleReconnectLocked();
    }
}

void PulseAudioServer::scheduleReconnectLocked() {
    if (m_shuttingDown || m_retry) return;
    // The addresses as the environment names them now, as the attempts read them.
    if (m_socketWatch) m_socketWatch->arm();
    const auto delay = backoff(m_failures++);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(delay.count()) * PA_USEC_PER_MSEC);
    m_retry = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* self) {
            auto* me = static_cast<PulseAudioServer*>(self);
            a->time_free(e);
            me->m_retry = nullptr;
            if (me->m_context) {
                pa_context_set_state_callback(me->m_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(me->m_context, nullptr, nullptr);
                pa_context_disconnect(me->m_context);
                pa_context_unref(me->m_context);
                me->m_context = nullptr;
            }
            me->connectLocked();
        },
        this);
}

void PulseAudioServer::reconnectSoonLocked() {
    m_failures = 0;
    if (!m_retry) return;  // an attempt is under way
    timeval now;
    pa_gettimeofday(&now);
    pa_threaded_mainloop_get_api(m_loop)->time_restart(m_retry, &now);
}

void PulseAudioServer::onContextState() {
    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY: {
        m_failures = 0;
        if (m_socketWatch) m_socketWatch->disarm();
        pa_operation* op = pa_context_subscribe(
            m_context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                   PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
            nullptr, nullptr);
        if (op) pa_operation_unref(op);
        // After the subscription, so no change between the lists and the
        // first event is missed: the server answers in order.
        fillCacheLocked();
        markSettled(true);
        publish({AudioServerEvent::Kind::Connected, 0, QString(), true});
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // A server that went knows nothing of its streams any more: no answer
        // until the next connection has listed them again.
        const bool hadCache = m_cacheReady;
        m_cacheReady = false;
        m_cacheListsPending = 0;
        m_streamCache.clear();
        m_sourceCache.clear();
        if (hadCache) publishStreamsChanged();
        const bool was = m_connected.load();
        markSettled(false);
        if (was) {
            Log::line(QStringLiteral("audio server connection lost (%1); reconnecting")
                          .arg(QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))));
            publish({AudioServerEvent::Kind::Disconnected, 0, QString(), true});
        }
        scheduleReconnectLocked();
        break;
    }
    default:
        break;
    }
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseAudioServer::markSettled(bool connected) {
    {
        std::lock_guard lock(m_connectedMutex);
        m_connected = connected;
        m_settled = true;
    }
    m_connectedWake.notify_all();
}

bool PulseAudioServer::awaitFirstAttempt() {
    if (m_connected) return true;
    if (pa_threaded_mainloop_in_thread(m_loop)) return false;
    std::unique_lock lock(m_connectedMutex);
    m_connectedWake.wait_for(lock, queryTimeout, [&] { return m_settled; });
    return m_connected;
}

bool PulseAudioServer::waitUntilConnected(std::chrono::milliseconds timeout) {
    if (m_connected) return true;
    // A caller that waits for the server cuts a long pause between attempts short.
    if (m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
        LoopLock lock(m_loop);
        reconnectSoonLocked();
    }
    std::unique_lock lock(m_connectedMutex);
    return m_connectedWake.wait_for(lock, timeout, [&] { return m_connected.load(); });
}

void PulseAudioServer::publish(const AudioServerEvent& event) {
    m_events.async([this, event] {
        std::lock_guard lock(m_listenersMutex);
        // Copy: a listener may unsubscribe itself.
        const auto listeners = m_listeners;
        for (const auto& [token, listener] : listeners) {
            if (!m_listeners.count(token)) continue;
            try {
                listener(event);
            } catch (...) {
            }
        }
    });
}

uint64_t PulseAudioServer::subscribe(Listener listener) {
    std::lock_guard lock(m_listenersMutex);
    const uint64_t token = m_nextToken++;
    m_listeners.emplace(token, std::move(listener));
    return token;
}

void PulseAudioServer::unsubscribe(uint64_t token) {
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(token);
}

std::optional<AudioServerInfo> PulseAudioServer::serverInfo() {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop) || !awaitFirstAttempt()) return std::nullopt;
    QueryState state;
    pa_operation* op = nullptr;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return std::nullopt;
        op = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* i, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                if (i) {
                    AudioServerInfo info;
                    info.defaultSinkName = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
                    info.defaultSourceName = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
                    info.serverName = QString::fromUtf8(i->server_name ? i->server_name : "");
                    info.serverVersion = QString::fromUtf8(i->server_version ? i->server_version : "");
                    s->info = info;
                }
                s->finish();
            },
            &state);
    }
    if (!await(m_loop, op, state, queryTimeout)) return std::nullopt;
    return state.info;
}

std::vector<AudioDeviceRecord> PulseAudioServer::listDevices(bool wantSources, const QString& name) {
    return answeredDevices(wantSources, name).value_or(std::vector<AudioDeviceRecord>{});
}

std::optional<std::vector<AudioDeviceRecord>> PulseAudioServer::answeredDevices(bool wantSources, const QString& name) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop) || !awaitFirstAttempt()) return std::nullopt;
    QueryState state;
    const QByteArray wanted = name.toUtf8();
    pa_operation* op = nullptr;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return std::nullopt;
        if (wantSources) {
            auto cb = [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                if (eol != 0) {
                    s->finish();
                    return;
                }
                if (i) s->devices.push_back(sourceRecord(i));
            };
            op = name.isEmpty() ? pa_context_get_source_info_list(m_context, cb, &state)
                                : pa_context_get_source_info_by_name(m_context, wanted.constData(), cb, &state);
        } else {
            auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                if (eol != 0) {
                    s->finish();
                    return;
                }
                if (i) s->devices.push_back(sinkRecord(i));
            };
            op = name.isEmpty() ? pa_context_get_sink_info_list(m_context, cb, &state)
                                : pa_context_get_sink_info_by_name(m_context, wanted.constData(), cb, &state);
        }
    }
    if (!await(m_loop, op, state, queryTimeout)) return std::nullopt;
    return state.devices;
}

std::vector<AudioDeviceRecord> PulseAudioServer::sources() { return listDevices(true, QString()); }
std::vector<AudioDeviceRecord> PulseAudioServer::sinks() { return listDevices(false, QString()); }

std::optional<AudioDeviceRecord> PulseAudioServer::source(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    auto list = listDevices(true, name);
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<AudioDeviceRecord> PulseAudioServer::sink(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    auto list = listDevices(false, name);
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::unique_ptr<RecordStream> PulseAudioServer::record(const RecordStreamOptions& options, RecordCallbacks callbacks,
                                                       AudioServerError* error) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop)) {
        if (error) *error = errorFrom(PA_ERR_BADSTATE);
        return nullptr;
    }
    awaitFirstAttempt();
    std::unique_ptr<PulseRecordStream> stream;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (error) *error = errorFrom(PA_ERR_CONNECTIONREFUSED);
            return nullptr;
        }
        stream = std::make_unique<PulseRecordStream>(this, std::move(callbacks), options.format);
        if (!stream->open(m_context, options, error)) return nullptr;
    }
    // Wait until the server has set the stream up, without holding the lock
    // longer than a state check.
    const auto deadline = std::chrono::steady_clock::now() + queryTimeout;
    for (;;) {
        {
            LoopLock lock(m_loop);
            pa_stream* s = stream->stream();
            const pa_stream_state_t state = s ? pa_stream_get_state(s) : PA_STREAM_FAILED;
            if (state == PA_STREAM_READY) return stream;
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
                std::chrono::steady_clock::now() >= deadline) {
                if (error) *error = errorFrom(state == PA_STREAM_FAILED && m_context ? pa_context_errno(m_context)
                                                                                    : PA_ERR_TIMEOUT);
                stream->stopLocked();
                return nullptr;
            }
        }
        stream->waitForStateChange(std::chrono::milliseconds(50));
    }
}

std::unique_ptr<PlayStream> PulseAudioServer::play(const PlayStreamOptions& options, PlayCallbacks callbacks,
                                                   AudioServerError* error) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop)) {
        if (error) *error = errorFrom(PA_ERR_BADSTATE);
        return nullptr;
    }
    awaitFirstAttempt();
    LoopLock lock(m_loop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        if (error) *error = errorFrom(PA_ERR_CONNECTIONREFUSED);
        return nullptr;
    }
    auto stream = std::make_unique<PulsePlayStream>(m_loop, std::move(callbacks), options.format);
    if (!stream->open(m_context, options, error)) return nullptr;
    return stream;
}

std::vector<AudioRecordingStream> PulseAudioServer::recordingStreams() {
    return answeredRecordingStreams().value_or(std::vector<AudioRecordingStream>{});
}

std::optional<std::vector<AudioRecordingStream>> PulseAudioServer::answeredRecordingStreams() {
    if (std::optional<std::vector<AudioRecordingStream>> known = knownRecordingStreams()) return known;
    return queriedRecordingStreams();
}

std::optional<std::vector<AudioRecordingStream>> PulseAudioServer::knownRecordingStreams() {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop)) return std::nullopt;
    LoopLock lock(m_loop);
    if (!m_cacheReady || !m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return std::nullopt;
    return cachedStreamsLocked();
}

std::optional<std::vector<AudioRecordingStream>> PulseAudioServer::queriedRecordingStreams() {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop) || !awaitFirstAttempt()) return std::nullopt;
    // The sources tell which streams record a monitor; ask for them first so
    // a source that appears in between is at worst unknown, never mistaken.
    const std::optional<std::vector<AudioDeviceRecord>> sourceList = answeredDevices(true, QString());
    if (!sourceList) return std::nullopt;
    QueryState state;
    pa_operation* op = nullptr;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return std::nullopt;
        op = pa_context_get_source_output_info_list(
            m_context,
            [](pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                if (eol != 0) {
                    s->finish();
                    return;
                }
                if (i) s->streams.push_back(recordingStreamRecord(i));
            },
            &state);
    }
    if (!await(m_loop, op, state, queryTimeout)) return std::nullopt;
    for (AudioRecordingStream& stream : state.streams) {
        for (const AudioDeviceRecord& source : *sourceList) {
            if (source.index != stream.sourceIndex) continue;
            stream.sourceName = source.name;
            stream.sourceIsMonitor = source.isMonitor;
            break;
        }
    }
    return state.streams;
}

std::vector<AudioPlaybackStream> PulseAudioServer::playbackStreams() {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop) || !awaitFirstAttempt()) return {};
    QueryState state;
    pa_operation* op = nullptr;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return {};
        op = pa_context_get_sink_input_info_list(
            m_context,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                if (eol != 0) {
                    s->finish();
                    return;
                }
                if (!i) return;
                AudioPlaybackStream r;
                r.index = i->index;
                r.applicationName = prop(i->proplist, PA_PROP_APPLICATION_NAME);
                bool ok = false;
                const int32_t pid = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
                if (ok && pid > 0) r.pid = pid;
                r.channels = i->volume.channels;
                r.sinkIndex = i->sink;
                r.volumePercent =
                    int((uint64_t(pa_cvolume_max(&i->volume)) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
                if (i->has_volume && i->volume_writable) s->playback.push_back(r);
            },
            &state);
    }
    if (!await(m_loop, op, state, queryTimeout)) return {};
    return state.playback;
}

bool PulseAudioServer::setPlaybackVolume(uint32_t index, uint8_t channels, int percent) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop) || !awaitFirstAttempt()) return false;
    if (channels == 0 || channels > PA_CHANNELS_MAX) return false;
    pa_cvolume volume;
    pa_cvolume_set(&volume, channels, pa_volume_t(uint64_t(std::clamp(percent, 0, 150)) * PA_VOLUME_NORM / 100));
    QueryState state;
    pa_operation* op = nullptr;
    {
        LoopLock lock(m_loop);
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return false;
        op = pa_context_set_sink_input_volume(
            m_context, index, &volume,
            [](pa_context*, int success, void* userdata) {
                auto* s = static_cast<QueryState*>(userdata);
                s->succeeded = success != 0;
                s->finish();
            },
            &state);
    }
    return await(m_loop, op, state, queryTimeout) && state.succeeded;
}

void PulseAudioServer::fillCacheLocked() {
    m_cacheReady = false;
    m_cacheFailed = false;
    m_streamCache.clear();
    m_sourceCache.clear();
    m_cacheListsPending = 2;
    pa_operation* sources = pa_context_get_source_info_list(
        m_context,
        [](pa_context* c, const pa_source_info* i, int eol, void* self) {
            auto* me = static_cast<PulseAudioServer*>(self);
            if (c != me->m_context) return;
            if (eol != 0) return me->cacheListEnded(eol > 0);
            if (i) me->m_sourceCache[i->index] = SourceBrief{QString::fromUtf8(i->name), i->monitor_of_sink != PA_INVALID_INDEX};
        },
        this);
    if (sources) pa_operation_unref(sources);
    else cacheListEnded(false);
    pa_operation* streams = pa_context_get_source_output_info_list(
        m_context,
        [](pa_context* c, const pa_source_output_info* i, int eol, void* self) {
            auto* me = static_cast<PulseAudioServer*>(self);
            if (c != me->m_context) return;
            if (eol != 0) return me->cacheListEnded(eol > 0);
            if (i) me->m_streamCache[i->index] = recordingStreamRecord(i);
        },
        this);
    if (streams) pa_operation_unref(streams);
    else cacheListEnded(false);
}

void PulseAudioServer::cacheListEnded(bool complete) {
    if (m_cacheListsPending <= 0) return;
    m_cacheFailed = m_cacheFailed || !complete;
    // A failed list leaves the cache unused: polls ask the server instead.
    if (--m_cacheListsPending == 0) {
        m_cacheReady = !m_cacheFailed;
        publishStreamsChanged();
    }
}

void PulseAudioServer::publishStreamsChanged() { publish({AudioServerEvent::Kind::RecordingStreamsChanged, 0, QString(), true}); }

bool PulseAudioServer::streamRecordsFromLocked(uint32_t sourceIndex) const {
    for (const auto& [index, stream] : m_streamCache)
        if (stream.sourceIndex == sourceIndex) return true;
    return false;
}

void PulseAudioServer::onSourceOutputEventLocked(int what, uint32_t index) {
    if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
        m_streamCache.erase(index);
        publishStreamsChanged();
        return;
    }
    // A stream gone before the answer comes gets no answer; its removal
    // follows in order.
    pa_operation* op = pa_context_get_source_output_info(
        m_context, index,
        [](pa_context* c, const pa_source_output_info* i, int eol, void* self) {
            auto* me = static_cast<PulseAudioServer*>(self);
            if (c != me->m_context || eol != 0 || !i) return;
            me->m_streamCache[i->index] = recordingStreamRecord(i);
            me->publishStreamsChanged();
        },
        this);
    if (op) {
        pa_operation_unref(op);
    } else {
        m_cacheReady = false;
        publishStreamsChanged();
    }
}

void PulseAudioServer::onSourceEventLocked(int what, uint32_t index) {
    // A source tells whether the streams on it record a monitor.
    if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
        m_sourceCache.erase(index);
        if (streamRecordsFromLocked(index)) publishStreamsChanged();
        return;
    }
    pa_operation* op = pa_context_get_source_info_by_index(
        m_context, index,
        [](pa_context* c, const pa_source_info* i, int eol, void* self) {
            auto* me = static_cast<PulseAudioServer*>(self);
            if (c != me->m_context || eol != 0 || !i) return;
            me->m_sourceCache[i->index] = SourceBrief{QString::fromUtf8(i->name), i->monitor_of_sink != PA_INVALID_INDEX};
            if (me->streamRecordsFromLocked(i->index)) me->publishStreamsChanged();
        },
        this);
    if (op) {
        pa_operation_unref(op);
    } else {
        m_cacheReady = false;
        publishStreamsChanged();
    }
}

std::vector<AudioRecordingStream> PulseAudioServer::cachedStreamsLocked() const {
    std::vector<AudioRecordingStream> streams;
    streams.reserve(m_streamCache.size());
    for (const auto& [index, cached] : m_streamCache) {
        AudioRecordingStream stream = cached;
        const auto source = m_sourceCache.find(stream.sourceIndex);
        if (source != m_sourceCache.end()) {
            stream.sourceName = source->second.name;
            stream.sourceIsMonitor = source->second.isMonitor;
        }
        streams.push_back(std::move(stream));
    }
    return streams;
}
