#pragma once

#include "AudioServer.h"

#include <mutex>

// A device layer the test drives by hand: one source, one sink, and record
// streams whose callbacks the test calls as the audio thread would.
class FakeAudioServer final : public AudioServer {
public:
    struct Stream final : RecordStream {
        RecordStreamOptions options;
        RecordCallbacks callbacks;
        bool stopped = false;
        void stop() override { stopped = true; }
        QString deviceName() const override { return options.deviceName; }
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
    Stream* lastStream = nullptr;

    bool isConnected() const override { return true; }
    bool waitUntilConnected(std::chrono::milliseconds) override { return true; }
    std::optional<AudioServerInfo> serverInfo() override {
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
                                         AudioServerError*) override {
        auto stream = std::make_unique<Stream>();
        stream->options = options;
        stream->callbacks = std::move(callbacks);
        lastStream = stream.get();
        return stream;
    }
    uint64_t subscribe(Listener) override { return 1; }
    void unsubscribe(uint64_t) override {}
};
