#pragma once

#include "AudioServer.h"

#include <atomic>
#include <mutex>

// A device layer the test drives by hand: one source, one sink, and record
// streams whose callbacks the test calls as the audio thread would.
class FakeAudioServer final : public AudioServer {
public:
    // A stream's callbacks; the server keeps them, so the test can call them
    // even while the recorder lets go of its handle on another thread.
    struct Stream {
        RecordStreamOptions options;
        RecordCallbacks callbacks;
        std::atomic<bool> stopped{false};
    };
    struct Handle final : RecordStream {
        std::shared_ptr<Stream> stream;
        void stop() override { stream->stopped = true; }
        QString deviceName() const override { return stream->options.deviceName; }
    };

    FakeAudioServer() {
        mic.index = 3;
        mic.name = QStringLiteral("fake.mic");
        mic.description = QStringLiteral("Fake Mic");
        mic.format = AudioFormat{48000, 1, SampleType::Int16, true};
        out.index = 1;
        out.name = QStringLiteral("fake.out");
        out.description = QStringLiteral("Fake Out");
        out.format = AudioFormat{48000, 2, SampleType::Float32, true};
        out.monitorSourceName = QStringLiteral("fake.out.monitor");
    }

    AudioDeviceRecord mic;
    AudioDeviceRecord out;
    QString defaultSource;  // empty: the mic
    std::atomic<Stream*> lastStream{nullptr};
    std::atomic<bool> available{true};  // false: the server is gone
    std::atomic<int> streamsOpened{0};

    bool isConnected() const override { return true; }
    bool waitUntilConnected(std::chrono::milliseconds) override { return true; }
    std::optional<AudioServerInfo> serverInfo() override {
        if (!available) return std::nullopt;
        return AudioServerInfo{out.name, defaultSource.isEmpty() ? mic.name : defaultSource, QStringLiteral("fake"), QStringLiteral("1")};
    }
    std::vector<AudioDeviceRecord> sources() override {
        AudioDeviceRecord monitor = out;
        monitor.name = out.monitorSourceName;
        monitor.isMonitor = true;
        return {mic, monitor};
    }
    std::vector<AudioDeviceRecord> sinks() override { return {out}; }
    std::optional<AudioDeviceRecord> source(const QString& name) override {
        for (const auto& s : sources())
            if (s.name == name) return s;
        return std::nullopt;
    }
    std::optional<AudioDeviceRecord> sink(const QString& name) override {
        if (name == out.name) return out;
        return std::nullopt;
    }
    std::unique_ptr<RecordStream> record(const RecordStreamOptions& options, RecordCallbacks callbacks,
                                         AudioServerError* error) override {
        if (!available) {
            if (error) *error = {QStringLiteral("Connection refused"), AudioServerError::connectionRefused};
            return nullptr;
        }
        auto stream = std::make_shared<Stream>();
        stream->options = options;
        stream->callbacks = std::move(callbacks);
        std::lock_guard lock(m_mutex);
        m_streams.push_back(stream);
        lastStream = stream.get();
        ++streamsOpened;
        auto handle = std::make_unique<Handle>();
        handle->stream = stream;
        return handle;
    }
    uint64_t subscribe(Listener) override { return 1; }
    void unsubscribe(uint64_t) override {}

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Stream>> m_streams;
};
