#pragma once

#include "AudioServer.h"
#include "SerialQueue.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

enum class CaptureDeviceSide { input, output };
QString rawValue(CaptureDeviceSide side);

// One change seen on a default device while a call is recorded.
struct CaptureDeviceEvent {
    struct RateChange {
        std::optional<double> oldRate;
        std::optional<double> newRate;
        bool operator==(const RateChange&) const = default;
    };
    struct DefaultDeviceChange {
        std::optional<QString> oldDevice;
        std::optional<QString> newDevice;
        bool operator==(const DefaultDeviceChange&) const = default;
    };
    struct Overload {
        bool operator==(const Overload&) const = default;
    };
    using Kind = std::variant<RateChange, DefaultDeviceChange, Overload>;

    Kind kind;
    CaptureDeviceSide side = CaptureDeviceSide::input;
    QString device;
    double seconds = 0;
    bool operator==(const CaptureDeviceEvent&) const = default;
};

struct CaptureDeviceRow {
    QString event;
    QJsonObject fields;
    bool operator==(const CaptureDeviceRow&) const = default;
};

struct CaptureDeviceTotals {
    int inputRateChanges = 0;
    int outputRateChanges = 0;
    int overloadEvents = 0;
    int defaultDeviceChanges = 0;
    QJsonObject journalFields() const;
    bool operator==(const CaptureDeviceTotals&) const = default;
};

// Turns events into journal rows: overloads of one device within one second
// of the first are folded into one row, emitted when a later event (of any
// kind) comes at least a second after that first overload, or at flush.
struct CaptureDeviceRowBuilder {
    struct OverloadWindow {
        CaptureDeviceSide side;
        QString device;
        double start = 0;
        int count = 0;
    };

    CaptureDeviceTotals totals;
    std::map<QString, OverloadWindow> open;

    std::vector<CaptureDeviceRow> rows(const CaptureDeviceEvent& event);
    std::vector<CaptureDeviceRow> flush();

private:
    std::vector<CaptureDeviceRow> closedOverloadRows(double now);
    static std::vector<CaptureDeviceRow> overloadRows(std::vector<OverloadWindow> windows);
    static QJsonObject base(CaptureDeviceSide side, double seconds);
    static QString key(CaptureDeviceSide side, const QString& device);
};

// Watches the default input and output device during one recording: a new
// default device, a changed sample rate, and lost audio (stream overflow,
// underflow or holes) on either. Each becomes a journal row timed from the
// start of the watch; totals go into the recording's summary row.
class CaptureDeviceWatch : public std::enable_shared_from_this<CaptureDeviceWatch> {
public:
    using Sink = std::function<void(const QString& event, const QJsonObject& fields)>;

    static std::shared_ptr<CaptureDeviceWatch> make(Sink sink = {}, AudioServer& server = AudioServer::shared());
    ~CaptureDeviceWatch();

    void start();
    void stop();
    CaptureDeviceTotals totals();

private:
    struct WatchedDevice {
        uint32_t index = 0;
        QString uid;      // stable name; what "the same device" means
        QString name;     // display text for the journal
        QString monitor;  // an output's monitor source, where its overloads show
        std::optional<double> rate;
    };

    CaptureDeviceWatch(Sink sink, AudioServer& server);
    void attach(CaptureDeviceSide side);
    void handleEvent(const AudioServerEvent& event);
    void handleRate(CaptureDeviceSide side);
    void handleDefaultDeviceChange(CaptureDeviceSide side);
    void record(const CaptureDeviceEvent::Kind& kind, CaptureDeviceSide side, const QString& device);
    void emitRows(const std::vector<CaptureDeviceRow>& rows);
    double elapsed() const;

    Sink m_sink;
    AudioServer& m_server;
    SerialQueue m_queue{QStringLiteral("com.quillory.device-watch")};
    CaptureDeviceRowBuilder m_builder;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_running = false;
    std::map<CaptureDeviceSide, WatchedDevice> m_sides;
    std::optional<uint64_t> m_subscription;
};
