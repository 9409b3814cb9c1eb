#pragma once

#include "PcmBuffer.h"
#include "QuilloryError.h"
#include "SpeechActivityMeter.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One channel writer's figures when its recording stops.
struct CaptureWriterStats {
    QString channel;
    int64_t frames = 0;
    int dropped = 0;
    std::optional<double> fileRate;
    bool didConvert = false;

    std::optional<double> writtenSeconds() const {
        if (!fileRate || !(*fileRate > 0)) return std::nullopt;
        return double(frames) / *fileRate;
    }
    bool operator==(const CaptureWriterStats&) const = default;
};

// Raised once a file sink had to convert a buffer; readable from any thread.
class ConversionFlag {
public:
    void raise() {
        std::lock_guard lock(m_lock);
        m_raised = true;
    }
    bool value() const {
        std::lock_guard lock(m_lock);
        return m_raised;
    }

private:
    mutable std::mutex m_lock;
    bool m_raised = false;
};

class AudioFileCreateError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Writes one channel of a recording to its own file on a thread of its own.
// The audio thread only offers buffers: `enqueue` takes one short lock, makes
// no system call and never waits for the disk. At most `maxPending` buffers
// wait; the rest are dropped and counted, and their frames are written as
// silence in their place, so the channel keeps its length and stays in step
// with the other one (echo removal and the mix line the two up by time). The
// writer also converts buffers whose format differs from the file's, feeds the
// channel's speech meter, remembers whether the channel ever carried signal
// and reports a channel that receives no audio.
class AsyncAudioFileWriter {
public:
    using Sink = std::function<void(const PcmBuffer&)>;

    // Creates the channel file (the type follows the extension) in `format`.
    // Throws AudioFileCreateError when the file cannot be created.
    AsyncAudioFileWriter(const QString& path, const AudioFormat& format, int maxPending);
    // A writer around any sink (tests, other consumers).
    AsyncAudioFileWriter(int maxPending, Sink sink);
    ~AsyncAudioFileWriter();
    AsyncAudioFileWriter(const AsyncAudioFileWriter&) = delete;
    AsyncAudioFileWriter& operator=(const AsyncAudioFileWriter&) = delete;

    // Starts the no-audio watchdog on the writer's thread.
    void startWatchdog(const QString& label, std::chrono::milliseconds interval);
    // Offers a buffer the caller no longer changes. True when accepted; a
    // refused buffer is counted and its frames are written as silence.
    bool enqueue(PcmBufferPtr buffer);
    // Offers `frames` of silence in `format`, written before the next buffer;
    // never refused and, like `enqueue`, never waits.
    void enqueueSilence(const AudioFormat& format, int64_t frames);
    // Stops the watchdog, writes everything accepted and closes the file.
    // Blocks the caller until the queue has drained.
    void finish();
    // Waits for the buffers accepted so far; never call it from the sink.
    CaptureWriterStats stats(const QString& channel);

    int64_t framesWritten();
    int dropped() const;
    bool didConvert() const { return m_conversionFlag && m_conversionFlag->value(); }
    bool everCarriedSignal() const;
    std::optional<double> fileSampleRate() const { return m_fileSampleRate; }
    SpeechActivityBox& speechActivity() { return m_speechActivity; }
    int maxPending() const { return m_maxPending; }

    static float peakMagnitude(const PcmBuffer& buffer);
    static bool carriesSignal(const PcmBuffer& buffer) { return peakMagnitude(buffer) > 0; }

private:
    // Silence owed before the next accepted buffer, in the format of the
    // frames it stands for.
    struct Gap {
        double seconds = 0;
        AudioFormat format;
    };
    struct Slot {
        Gap gapBefore;  // written as silence before the buffer
        PcmBufferPtr buffer;
    };
    struct ControlTask {
        uint64_t after;  // runs once this many buffers were processed
        std::function<void()> task;
    };
    void run();
    void process(const PcmBuffer& buffer);
    void addGap(const AudioFormat& format, int64_t frames);  // under m_stateLock
    void writeSilence(const Gap& gap);
    void watchdogEvent();
    void onQueue(const std::function<void()>& task);  // runs on the writer's thread and waits

    const int m_maxPending;
    Sink m_sink;  // writer thread only
    std::shared_ptr<ConversionFlag> m_conversionFlag;
    std::optional<double> m_fileSampleRate;
    SpeechActivityBox m_speechActivity;

    mutable std::mutex m_stateLock;  // guards everything down to m_control
    std::condition_variable m_wake;
    int m_pending = 0;
    int m_droppedCount = 0;
    bool m_sawSignal = false;
    std::vector<Slot> m_ring;
    Gap m_gap;
    size_t m_ringHead = 0;
    size_t m_ringCount = 0;
    uint64_t m_accepted = 0;
    uint64_t m_processed = 0;
    bool m_stopping = false;
    std::deque<ControlTask> m_control;
    std::optional<std::chrono::steady_clock::time_point> m_watchdogDue;

    // Writer thread only.
    bool m_signalSeenOnQueue = false;
    int64_t m_receivedFrames = 0;
    QString m_watchdogLabel;
    std::chrono::milliseconds m_watchdogInterval{0};
    int64_t m_watchdogLastFrames = 0;
    bool m_watchdogReported = false;

    std::thread m_thread;
};
