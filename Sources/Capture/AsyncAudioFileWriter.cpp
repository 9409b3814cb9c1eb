#include "AsyncAudioFileWriter.h"

#include "CaptureJournal.h"
#include "FormatConverter.h"
#include "Log.h"
#include "SoundFile.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <pthread.h>

namespace {

// How often an idle writer looks for new buffers; 64 pending buffers hold far
// more audio than this.
constexpr std::chrono::milliseconds pollInterval{50};

// The file sink: writes buffers of the file's format as they are and converts
// the others, keeping one converter while the arriving format stays the same.
struct FileSink {
    std::unique_ptr<SoundFileWriter> file;
    std::unique_ptr<FormatConverter> converter;
    std::shared_ptr<ConversionFlag> flag;
    std::vector<float> converted;

    void operator()(const PcmBuffer& buffer) {
        const AudioFormat& fileFormat = file->format();
        QString error;
        if (buffer.format() == fileFormat) {
            if (!file->write(buffer, &error)) qCCritical(lcAudioWriter, "audio write failed: %s", qPrintable(error));
            return;
        }
        if (!converter || !(converter->inputFormat() == buffer.format())) {
            converter = FormatConverter::make(buffer.format(), fileFormat);
            if (!flag->value()) {
                Log::line(QStringLiteral("capture format changed mid-session (%1Hz %2ch -> file %3Hz %4ch), converting")
                              .arg(buffer.format().sampleRate, 0, 'f', 0)
                              .arg(buffer.format().channels)
                              .arg(fileFormat.sampleRate, 0, 'f', 0)
                              .arg(fileFormat.channels));
            }
            flag->raise();
        }
        if (!converter) return;
        const uint32_t capacity =
            uint32_t(std::floor(fileFormat.sampleRate / buffer.format().sampleRate * buffer.frameLength())) + 64;
        if (!converter->convert(buffer, capacity, converted, &error)) {
            qCCritical(lcAudioWriter, "format conversion failed: %s", qPrintable(error));
            return;
        }
        const int64_t frames = int64_t(converted.size() / std::max<uint32_t>(fileFormat.channels, 1));
        if (frames >= 1 && !file->writeFloat(converted.data(), frames, &error))
            qCCritical(lcAudioWriter, "audio write failed: %s", qPrintable(error));
    }
};

}  // namespace

AsyncAudioFileWriter::AsyncAudioFileWriter(const QString& path, const AudioFormat& format, int maxPending)
    : m_maxPending(std::max(maxPending, 0)), m_ring(size_t(std::max(maxPending, 1))) {
    QString error;
    auto file = SoundFileWriter::create(path, format, &error);
    if (!file) throw AudioFileCreateError(error);
    m_conversionFlag = std::make_shared<ConversionFlag>();
    m_fileSampleRate = format.sampleRate;
    auto sink = std::make_shared<FileSink>();
    sink->file = std::move(file);
    sink->flag = m_conversionFlag;
    m_sink = [sink](const PcmBuffer& buffer) { (*sink)(buffer); };
    m_thread = std::thread([this] { run(); });
}

AsyncAudioFileWriter::AsyncAudioFileWriter(int maxPending, Sink sink)
    : m_maxPending(std::max(maxPending, 0)), m_sink(std::move(sink)), m_ring(size_t(std::max(maxPending, 1))) {
    m_thread = std::thread([this] { run(); });
}

AsyncAudioFileWriter::~AsyncAudioFileWriter() {
    {
        std::lock_guard lock(m_stateLock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool AsyncAudioFileWriter::enqueue(PcmBufferPtr buffer) {
    std::unique_lock lock(m_stateLock);
    if (m_pending >= m_maxPending || !buffer) {
        ++m_droppedCount;
        // Its time is kept: silence goes in its place.
        if (buffer) addGap(buffer->format(), buffer->frameLength());
        return false;
    }
    ++m_pending;
    ++m_accepted;
    m_ring[(m_ringHead + m_ringCount) % m_ring.size()] = Slot{std::exchange(m_gap, Gap{}), std::move(buffer)};
    ++m_ringCount;
    // No wake-up call: the writer looks every few milliseconds, so the audio
    // thread never makes a system call here.
    return true;
}

void AsyncAudioFileWriter::enqueueSilence(const AudioFormat& format, int64_t frames) {
    std::lock_guard lock(m_stateLock);
    addGap(format, frames);
}

void AsyncAudioFileWriter::addGap(const AudioFormat& format, int64_t frames) {
    if (!(format.sampleRate > 0) || frames <= 0) return;
    if (!(m_gap.seconds > 0)) m_gap.format = format;
    m_gap.seconds += double(frames) / format.sampleRate;
}

void AsyncAudioFileWriter::run() {
    pthread_setname_np(pthread_self(), "audio-writer");
    std::unique_lock lock(m_stateLock);
    for (;;) {
        if (m_stopping) return;
        if (!m_control.empty() && m_control.front().after <= m_processed) {
            auto task = std::move(m_control.front().task);
            m_control.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (m_ringCount > 0) {
            Slot slot = std::move(m_ring[m_ringHead]);
            m_ringHead = (m_ringHead + 1) % m_ring.size();
            --m_ringCount;
            lock.unlock();
            writeSilence(slot.gapBefore);
            process(*slot.buffer);
            slot.buffer.reset();
            lock.lock();
            --m_pending;
            ++m_processed;
            continue;
        }
        if (m_watchdogDue && std::chrono::steady_clock::now() >= *m_watchdogDue) {
            *m_watchdogDue += m_watchdogInterval;
            lock.unlock();
            watchdogEvent();
            lock.lock();
            continue;
        }
        auto until = std::chrono::steady_clock::now() + pollInterval;
        if (m_watchdogDue) until = std::min(until, *m_watchdogDue);
        m_wake.wait_until(lock, until);
    }
}

void AsyncAudioFileWriter::writeSilence(const Gap& gap) {
    int64_t left = gap.seconds > 0 ? std::llround(gap.seconds * gap.format.sampleRate) : 0;
    if (left <= 0) return;
    // At most a second at a time, however long the disk fell behind.
    const auto chunk = uint32_t(std::clamp<int64_t>(left, 1, std::max<int64_t>(std::llround(gap.format.sampleRate), 1)));
    auto silence = PcmBuffer::make(gap.format, chunk);
    if (!silence) return;
    while (left > 0) {
        silence->setFrameLength(uint32_t(std::min<int64_t>(left, chunk)));
        process(*silence);
        left -= silence->frameLength();
    }
}

void AsyncAudioFileWriter::process(const PcmBuffer& buffer) {
    if (m_sink) {
        try {
            m_sink(buffer);
        } catch (...) {
            qCCritical(lcAudioWriter, "audio write failed: unexpected error");
        }
    }
    m_receivedFrames += buffer.frameLength();
    m_speechActivity.ingest(buffer);
    if (!m_signalSeenOnQueue && carriesSignal(buffer)) {
        m_signalSeenOnQueue = true;
        std::lock_guard lock(m_stateLock);
        m_sawSignal = true;
    }
}

void AsyncAudioFileWriter::watchdogEvent() {
    if (!m_sink) return;
    if (m_receivedFrames == m_watchdogLastFrames) {
        if (!m_watchdogReported) {
            m_watchdogReported = true;
            const double seconds = std::chrono::duration<double>(m_watchdogInterval).count();
            Log::line(QStringLiteral("%1 capture received no audio for %2s (device or format change?)")
                          .arg(m_watchdogLabel)
                          .arg(seconds, 0, 'f', 0));
            CaptureJournal::append(QStringLiteral("writer-stalled"), {{QStringLiteral("channel"), m_watchdogLabel}});
        }
    } else if (m_watchdogReported) {
        m_watchdogReported = false;
        Log::line(QStringLiteral("%1 capture resumed").arg(m_watchdogLabel));
    }
    m_watchdogLastFrames = m_receivedFrames;
}

void AsyncAudioFileWriter::onQueue(const std::function<void()>& task) {
    if (std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    {
        std::lock_guard lock(m_stateLock);
        m_control.push_back({m_accepted, [&] {
                                 task();
                                 std::lock_guard doneLock(doneMutex);
                                 done = true;
                                 doneWake.notify_one();
                             }});
    }
    m_wake.notify_all();
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

void AsyncAudioFileWriter::startWatchdog(const QString& label, std::chrono::milliseconds interval) {
    if (interval.count() <= 0) return;
    onQueue([&] {
        m_watchdogLabel = label;
        m_watchdogInterval = interval;
        m_watchdogLastFrames = 0;
        m_watchdogReported = false;
    });
    {
        std::lock_guard lock(m_stateLock);
        m_watchdogDue = std::chrono::steady_clock::now() + interval;
    }
    m_wake.notify_all();
}

void AsyncAudioFileWriter::finish() {
    {
        std::lock_guard lock(m_stateLock);
        m_watchdogDue.reset();
    }
    onQueue([this] {
        Gap tail;
        {
            std::lock_guard lock(m_stateLock);
            tail = std::exchange(m_gap, Gap{});
        }
        writeSilence(tail);
        m_sink = nullptr;
    });
    const int dropped = this->dropped();
    if (dropped >= 1)
        qCCritical(lcAudioWriter, "shed %ld buffers; disk did not keep up with capture", long(dropped));
}

int64_t AsyncAudioFileWriter::framesWritten() {
    int64_t frames = 0;
    onQueue([&] { frames = m_receivedFrames; });
    return frames;
}

int AsyncAudioFileWriter::dropped() const {
    std::lock_guard lock(m_stateLock);
    return m_droppedCount;
}

bool AsyncAudioFileWriter::everCarriedSignal() const {
    std::lock_guard lock(m_stateLock);
    return m_sawSignal;
}

CaptureWriterStats AsyncAudioFileWriter::stats(const QString& channel) {
    const int64_t frames = framesWritten();
    return CaptureWriterStats{channel, frames, dropped(), m_fileSampleRate, didConvert()};
}

namespace {
// The largest |sample| of `count` samples of type T; every T is exact in a double.
template <typename T>
double largestMagnitude(const uint8_t* data, size_t count) {
    double largest = 0;
    for (size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, data + i * sizeof(T), sizeof(T));
        largest = std::max(largest, std::fabs(double(v)));
    }
    return largest;
}
}  // namespace

float AsyncAudioFileWriter::peakMagnitude(const PcmBuffer& buffer) {
    const uint32_t frames = buffer.frameLength();
    if (frames == 0) return 0;
    const SampleType type = buffer.format().sampleType;
    const uint32_t width = uint32_t(AudioFormat::bytesPerSample(type));
    float peak = 0;
    for (const PcmBuffer::Plane& plane : buffer.planes()) {
        if (!plane.data) continue;
        const size_t count = std::min<size_t>(size_t(frames) * plane.channels, plane.bytes / width);
        if (count == 0) continue;
        float local = 0;
        switch (type) {
        case SampleType::Float32: local = float(largestMagnitude<float>(plane.data, count)); break;
        case SampleType::Float64: local = float(largestMagnitude<double>(plane.data, count)); break;
        case SampleType::Int16: local = float(largestMagnitude<int16_t>(plane.data, count)) / 32767.0f; break;
        case SampleType::Int32:
            local = float(largestMagnitude<int32_t>(plane.data, count) * std::ldexp(1.0, -31));
            break;
        }
        peak = std::max(peak, local);
    }
    return peak;
}
