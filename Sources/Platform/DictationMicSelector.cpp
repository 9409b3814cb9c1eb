#include "DictationMicSelector.h"

#include "Log.h"
#include "Settings.h"

#include <QRegularExpression>

namespace DictationMicSelector {

uint32_t transportOf(const AudioDeviceRecord& r) {
    const QString bus = r.bus.toLower();
    const QString api = r.api.toLower();
    const QString profile = r.profileName.toLower();
    if (api == QLatin1String("bluez") || bus == QLatin1String("bluetooth")) return fourCC('b', 'l', 'u', 'e');
    if (api == QLatin1String("raop")) return fourCC('a', 'i', 'r', 'p');
    if (profile.contains(QLatin1String("hdmi"))) return fourCC('h', 'd', 'm', 'i');
    if (profile.contains(QLatin1String("displayport"))) return fourCC('d', 'p', 'r', 't');
    if (bus == QLatin1String("usb")) return fourCC('u', 's', 'b', ' ');
    if (bus == QLatin1String("firewire") || bus == QLatin1String("ieee1394")) return fourCC('1', '3', '9', '4');
    if (bus == QLatin1String("thunderbolt")) return fourCC('t', 'h', 'u', 'n');
    if (r.formFactor.toLower() == QLatin1String("internal")) return fourCC('b', 'l', 't', 'n');
    if (bus == QLatin1String("pci")) return fourCC('p', 'c', 'i', ' ');
    // Null sinks, remaps, loopbacks and other software devices carry no bus.
    if (api.isEmpty() && bus.isEmpty()) return fourCC('v', 'i', 'r', 't');
    return 0;
}

std::vector<Device> installedDevices(AudioServer& server) {
    std::vector<Device> devices;
    for (const AudioDeviceRecord& r : server.sources())
        devices.push_back(Device{sourceID(r.index), r.name, r.description, transportOf(r), !r.isMonitor});
    for (const AudioDeviceRecord& r : server.sinks())
        devices.push_back(Device{sinkID(r.index), r.name, r.description, transportOf(r), false});
    return devices;
}

std::optional<uint32_t> defaultDeviceID(DefaultDevice which, AudioServer& server) {
    const auto info = server.serverInfo();
    if (!info) return std::nullopt;
    if (which == DefaultDevice::Input) {
        const auto source = server.source(info->defaultSourceName);
        if (!source) return std::nullopt;
        return sourceID(source->index);
    }
    const auto sink = server.sink(info->defaultSinkName);
    if (!sink) return std::nullopt;
    return sinkID(sink->index);
}

std::optional<Device> device(std::optional<uint32_t> id, const std::vector<Device>& devices) {
    if (!id) return std::nullopt;
    for (const Device& d : devices)
        if (d.id == *id) return d;
    return std::nullopt;
}

std::optional<AudioDeviceRecord> record(uint32_t id, AudioServer& server) {
    if (id == 0) return std::nullopt;
    const bool isSink = (id & sinkBit) != 0;
    const uint32_t index = (id & ~sinkBit) - 1;
    for (const AudioDeviceRecord& r : isSink ? server.sinks() : server.sources())
        if (r.index == index) return r;
    return std::nullopt;
}

Policy currentPolicy(const Settings& defaults) {
    return defaults.string(QStringLiteral("dictationMicPolicy")) == QStringLiteral("system") ? Policy::System
                                                                                              : Policy::Auto;
}

bool isBluetooth(uint32_t transport) {
    return transport == transportBluetooth || transport == transportBluetoothLE;
}

static QString micRigStem(const QString& uid) {
    for (const QLatin1String suffix : {QLatin1String(":input"), QLatin1String(":output")})
        if (uid.endsWith(suffix)) return uid.chopped(suffix.size());
    return uid;
}

static QString micRigAddress(const QString& uid) {
    static const QRegularExpression address(QStringLiteral("(?:[0-9A-Fa-f]{2}[_:]){5}[0-9A-Fa-f]{2}"));
    const auto match = address.match(uid);
    if (!match.hasMatch()) return {};
    return match.captured().toUpper().replace(QLatin1Char('_'), QLatin1Char(':'));
}

bool sameRig(const QString& a, const QString& b) {
    if (micRigStem(a) == micRigStem(b)) return true;
    const QString addressA = micRigAddress(a);
    return !addressA.isEmpty() && addressA == micRigAddress(b);
}

Choice choose(Policy policy, const std::optional<Device>& input, const std::optional<Device>& output,
              const std::vector<Device>& devices) {
    if (policy != Policy::Auto || !input || !isBluetooth(input->transport) || !output) return Choice::systemDefault();
    if (input->id != output->id && !sameRig(input->uid, output->uid)) return Choice::systemDefault();
    for (const Device& d : devices)
        if (d.transport == transportBuiltIn && d.hasInput) return Choice::builtIn(d.id, d.name);
    return Choice::systemDefault();
}

Choice currentChoice(const Settings& defaults, AudioServer& server) {
    const auto devices = installedDevices(server);
    const Choice choice = choose(currentPolicy(defaults), device(defaultDeviceID(DefaultDevice::Input, server), devices),
                                 device(defaultDeviceID(DefaultDevice::Output, server), devices), devices);
    if (choice.kind == Choice::Kind::BuiltIn)
        Log::line(QStringLiteral("dictation mic rerouted to %1 (default input is the Bluetooth output rig)")
                      .arg(choice.name));
    return choice;
}

std::optional<QString> defaultInputName(AudioServer& server) {
    const auto input = device(defaultDeviceID(DefaultDevice::Input, server), installedDevices(server));
    if (!input) return std::nullopt;
    return input->name;
}

}  // namespace DictationMicSelector
