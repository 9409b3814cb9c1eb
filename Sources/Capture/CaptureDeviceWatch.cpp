#include "CaptureDeviceWatch.h"

#include "CaptureJournal.h"

#include <algorithm>
#include <cmath>

QString rawValue(CaptureDeviceSide side) {
    return side == CaptureDeviceSide::input ? QStringLiteral("input") : QStringLiteral("output");
}

QJsonObject CaptureDeviceTotals::journalFields() const {
    return QJsonObject{{QStringLiteral("inRateChanges"), inputRateChanges},
                       {QStringLiteral("outRateChanges"), outputRateChanges},
                       {QStringLiteral("overloadEvents"), overloadEvents},
                       {QStringLiteral("defaultDeviceChanges"), defaultDeviceChanges}};
}

QString CaptureDeviceRowBuilder::key(CaptureDeviceSide side, const QString& device) {
    return rawValue(side) + QLatin1Char('|') + device;
}

QJsonObject CaptureDeviceRowBuilder::base(CaptureDeviceSide side, double seconds) {
    return QJsonObject{{QStringLiteral("side"), rawValue(side)}, {QStringLiteral("seconds"), CaptureJournal::rounded(seconds, 2)}};
}

std::vector<CaptureDeviceRow> CaptureDeviceRowBuilder::overloadRows(std::vector<OverloadWindow> windows) {
    std::sort(windows.begin(), windows.end(), [](const OverloadWindow& a, const OverloadWindow& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.side != b.side) return rawValue(a.side) < rawValue(b.side);
        return a.device < b.device;
    });
    std::vector<CaptureDeviceRow> rows;
    for (const OverloadWindow& w : windows) {
        QJsonObject fields = base(w.side, w.start);
        if (!w.device.isEmpty()) fields.insert(QStringLiteral("device"), w.device);
        fields.insert(QStringLiteral("count"), w.count);
        rows.push_back({QStringLiteral("device-overload"), fields});
    }
    return rows;
}

std::vector<CaptureDeviceRow> CaptureDeviceRowBuilder::closedOverloadRows(double now) {
    std::vector<OverloadWindow> closed;
    for (auto it = open.begin(); it != open.end();) {
        if (now - it->second.start >= 1.0) {
            closed.push_back(it->second);
            it = open.erase(it);
        } else {
            ++it;
        }
    }
    return overloadRows(std::move(closed));
}

std::vector<CaptureDeviceRow> CaptureDeviceRowBuilder::flush() {
    std::vector<OverloadWindow> all;
    for (auto& [k, w] : open) all.push_back(w);
    open.clear();
    return overloadRows(std::move(all));
}

std::vector<CaptureDeviceRow> CaptureDeviceRowBuilder::rows(const CaptureDeviceEvent& event) {
    std::vector<CaptureDeviceRow> answer = closedOverloadRows(event.seconds);
    if (const auto* rate = std::get_if<CaptureDeviceEvent::RateChange>(&event.kind)) {
        (event.side == CaptureDeviceSide::input ? totals.inputRateChanges : totals.outputRateChanges) += 1;
        QJsonObject fields = base(event.side, event.seconds);
        if (!event.device.isEmpty()) fields.insert(QStringLiteral("device"), event.device);
        if (rate->oldRate && *rate->oldRate > 0) fields.insert(QStringLiteral("oldRate"), qint64(std::llround(*rate->oldRate)));
        if (rate->newRate && *rate->newRate > 0) fields.insert(QStringLiteral("newRate"), qint64(std::llround(*rate->newRate)));
        answer.push_back({QStringLiteral("device-rate-change"), fields});
    } else if (const auto* change = std::get_if<CaptureDeviceEvent::DefaultDeviceChange>(&event.kind)) {
        totals.defaultDeviceChanges += 1;
        QJsonObject fields = base(event.side, event.seconds);
        if (change->oldDevice && !change->oldDevice->isEmpty()) fields.insert(QStringLiteral("oldDevice"), *change->oldDevice);
        if (change->newDevice && !change->newDevice->isEmpty()) fields.insert(QStringLiteral("newDevice"), *change->newDevice);
        answer.push_back({QStringLiteral("default-device-change"), fields});
    } else {
        totals.overloadEvents += 1;
        const QString k = key(event.side, event.device);
        auto it = open.find(k);
        if (it != open.end()) {
            it->second.count += 1;
        } else {
            open.emplace(k, OverloadWindow{event.side, event.device, event.seconds, 1});
        }
    }
    return answer;
}

std::shared_ptr<CaptureDeviceWatch> CaptureDeviceWatch::make(Sink sink, AudioServer& server) {
    if (!sink) sink = [](const QString& event, const QJsonObject& fields) { CaptureJournal::append(event, fields); };
    return std::shared_ptr<CaptureDeviceWatch>(new CaptureDeviceWatch(std::move(sink), server));
}

CaptureDeviceWatch::CaptureDeviceWatch(Sink sink, AudioServer& server) : m_sink(std::move(sink)), m_server(server) {}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    if (m_subscription) m_server.unsubscribe(*m_subscription);
}

double CaptureDeviceWatch::elapsed() const {
    return std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startedAt).count());
}

void CaptureDeviceWatch::start() {
    m_queue.sync([this] {
        if (m_running) return;
        m_running = true;
        m_startedAt = std::chrono::steady_clock::now();
        attach(CaptureDeviceSide::input);
        attach(CaptureDeviceSide::output);
        std::weak_ptr<CaptureDeviceWatch> weak = weak_from_this();
        m_subscription = m_server.subscribe([weak](const AudioServerEvent& event) {
            auto self = weak.lock();
            if (!self) return;
            self->m_queue.async([weak, event] {
                if (auto me = weak.lock()) me->handleEvent(event);
            });
        });
    });
}

void CaptureDeviceWatch::attach(CaptureDeviceSide side) {
    m_sides.erase(side);
    const auto info = m_server.serverInfo();
    if (!info) return;
    WatchedDevice watched;
    if (side == CaptureDeviceSide::input) {
        const auto source = m_server.source(info->defaultSourceName);
        if (!source) return;
        watched = {source->index, source->name, source->description, QString(),
                   source->format.sampleRate > 0 ? std::optional<double>(source->format.sampleRate) : std::nullopt};
    } else {
        const auto sink = m_server.sink(info->defaultSinkName);
        if (!sink) return;
        watched = {sink->index, sink->name, sink->description, sink->monitorSourceName,
                   sink->format.sampleRate > 0 ? std::optional<double>(sink->format.sampleRate) : std::nullopt};
    }
    m_sides[side] = watched;
}

void CaptureDeviceWatch::handleEvent(const AudioServerEvent& event) {
    if (!m_running) return;
    using K = AudioServerEvent::Kind;
    switch (event.kind) {
    case K::ServerChanged:
    case K::Connected:
        handleDefaultDeviceChange(CaptureDeviceSide::input);
        handleDefaultDeviceChange(CaptureDeviceSide::output);
        break;
    case K::SourceChanged:
        if (m_sides.count(CaptureDeviceSide::input) && m_sides[CaptureDeviceSide::input].index == event.index)
            handleRate(CaptureDeviceSide::input);
        break;
    case K::SinkChanged:
        if (m_sides.count(CaptureDeviceSide::output) && m_sides[CaptureDeviceSide::output].index == event.index)
            handleRate(CaptureDeviceSide::output);
        break;
    case K::Overload:
        for (const auto& [side, watched] : m_sides) {
            if (event.deviceName == watched.uid || (!watched.monitor.isEmpty() && event.deviceName == watched.monitor))
                record(CaptureDeviceEvent::Overload{}, side, watched.name);
        }
        break;
    default:
        break;
    }
}

void CaptureDeviceWatch::handleRate(CaptureDeviceSide side) {
    WatchedDevice& watched = m_sides[side];
    std::optional<AudioDeviceRecord> record =
        side == CaptureDeviceSide::input ? m_server.source(watched.uid) : m_server.sink(watched.uid);
    const std::optional<double> rate =
        record && record->format.sampleRate > 0 ? std::optional<double>(record->format.sampleRate) : std::nullopt;
    if (rate == watched.rate) return;
    const auto old = watched.rate;
    watched.rate = rate;
    this->record(CaptureDeviceEvent::RateChange{old, rate}, side, watched.name);
}

void CaptureDeviceWatch::handleDefaultDeviceChange(CaptureDeviceSide side) {
    std::optional<WatchedDevice> old;
    if (m_sides.count(side)) old = m_sides[side];
    attach(side);
    std::optional<WatchedDevice> now;
    if (m_sides.count(side)) now = m_sides[side];
    if (!old && !now) return;
    if (old && now && old->uid == now->uid) return;
    record(CaptureDeviceEvent::DefaultDeviceChange{old ? std::optional<QString>(old->name) : std::nullopt,
                                                   now ? std::optional<QString>(now->name) : std::nullopt},
           side, now ? now->name : QString());
}

void CaptureDeviceWatch::record(const CaptureDeviceEvent::Kind& kind, CaptureDeviceSide side, const QString& device) {
    emitRows(m_builder.rows(CaptureDeviceEvent{kind, side, device, elapsed()}));
}

void CaptureDeviceWatch::emitRows(const std::vector<CaptureDeviceRow>& rows) {
    for (const CaptureDeviceRow& row : rows) m_sink(row.event, row.fields);
}

void CaptureDeviceWatch::stop() {
    m_queue.sync([this] {
        m_running = false;
        if (m_subscription) {
            m_server.unsubscribe(*m_subscription);
            m_subscription.reset();
        }
        m_sides.clear();
        emitRows(m_builder.flush());
    });
}

CaptureDeviceTotals CaptureDeviceWatch::totals() {
    CaptureDeviceTotals totals;
    m_queue.sync([&] { totals = m_builder.totals; });
    return totals;
}
