#include "AudioDeviceInfo.h"

#include <cmath>

namespace AudioDeviceInfo {
namespace {

using DictationMicSelector::fourCC;

std::optional<AudioDeviceSnapshot> snapshot(uint32_t id, const std::vector<DictationMicSelector::Device>& devices,
                                            AudioServer& server) {
    const auto device = DictationMicSelector::device(id, devices);
    if (!device) return std::nullopt;
    return AudioDeviceSnapshot{device->name, device->uid, device->transport, nominalSampleRate(id, server)};
}

}  // namespace

Defaults currentDefaults(AudioServer& server) {
    const auto devices = DictationMicSelector::installedDevices(server);
    Defaults defaults;
    if (const auto in = DictationMicSelector::defaultDeviceID(DefaultDevice::Input, server))
        defaults.input = snapshot(*in, devices, server);
    if (const auto out = DictationMicSelector::defaultDeviceID(DefaultDevice::Output, server))
        defaults.output = snapshot(*out, devices, server);
    return defaults;
}

std::optional<IdentifiedDevice> defaultDevice(DefaultDevice which, AudioServer& server) {
    const auto id = DictationMicSelector::defaultDeviceID(which, server);
    if (!id) return std::nullopt;
    const auto devices = DictationMicSelector::installedDevices(server);
    const auto again = DictationMicSelector::defaultDeviceID(which, server);
    if (!again) return std::nullopt;
    const auto snap = snapshot(*again, devices, server);
    if (!snap) return std::nullopt;
    return IdentifiedDevice{*id, *snap};
}

std::optional<double> nominalSampleRate(uint32_t device, AudioServer& server) {
    const auto record = DictationMicSelector::record(device, server);
    if (!record || !(record->format.sampleRate > 0)) return std::nullopt;
    return record->format.sampleRate;
}

std::optional<QString> buildNumber() {
#ifdef QUILLORY_BUILD_NUMBER
    const QString build = QStringLiteral(QUILLORY_BUILD_NUMBER);
    if (!build.isEmpty()) return build;
#endif
    return std::nullopt;
}

QString fourCharCode(uint32_t code) {
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t byte = (code >> shift) & 0xff;
        if (byte < 32 || byte > 126) return QString::number(code);
        text.append(QChar(char16_t(byte)));
    }
    return text;
}

QString transportName(uint32_t code) {
    static const std::pair<uint32_t, const char*> table[] = {
        {0, "unknown"},
        {fourCC('b', 'l', 't', 'n'), "built-in"},
        {fourCC('g', 'r', 'u', 'p'), "aggregate"},
        {fourCC('v', 'i', 'r', 't'), "virtual"},
        {fourCC('u', 's', 'b', ' '), "usb"},
        {fourCC('b', 'l', 'u', 'e'), "bluetooth"},
        {fourCC('b', 'l', 'e', 'a'), "bluetooth-le"},
        {fourCC('h', 'd', 'm', 'i'), "hdmi"},
        {fourCC('d', 'p', 'r', 't'), "displayport"},
        {fourCC('a', 'i', 'r', 'p'), "airplay"},
        {fourCC('1', '3', '9', '4'), "firewire"},
        {fourCC('t', 'h', 'u', 'n'), "thunderbolt"},
        {fourCC('e', 'a', 'v', 'b'), "avb"},
        {fourCC('p', 'c', 'i', ' '), "pci"},
        {fourCC('c', 'c', 'w', 'd'), "continuity-wired"},
        {fourCC('c', 'c', 'w', 'l'), "continuity-wireless"},
    };
    for (const auto& [c, name] : table)
        if (c == code) return QString::fromLatin1(name);
    return fourCharCode(code);
}

QJsonObject journalFields(const QString& prefix, const std::optional<AudioDeviceSnapshot>& s) {
    QJsonObject fields;
    if (!s) return fields;
    fields.insert(prefix + QStringLiteral("Transport"), transportName(s->transport));
    if (!s->name.isEmpty()) fields.insert(prefix + QStringLiteral("Name"), s->name);
    if (!s->uid.isEmpty()) fields.insert(prefix + QStringLiteral("UID"), s->uid);
    if (s->sampleRate && *s->sampleRate > 0)
        fields.insert(prefix + QStringLiteral("Rate"), qint64(std::llround(*s->sampleRate)));
    return fields;
}

QJsonObject startFields(const std::optional<AudioDeviceSnapshot>& input, const std::optional<AudioDeviceSnapshot>& output,
                        const std::optional<QString>& micTapFormat, const std::optional<QString>& micPath,
                        const std::optional<QString>& build) {
    QJsonObject fields = journalFields(QStringLiteral("in"), input);
    const QJsonObject out = journalFields(QStringLiteral("out"), output);
    for (auto it = out.begin(); it != out.end(); ++it) fields.insert(it.key(), it.value());
    if (micTapFormat && !micTapFormat->isEmpty()) fields.insert(QStringLiteral("micTapFormat"), *micTapFormat);
    if (micPath && !micPath->isEmpty()) fields.insert(QStringLiteral("micPath"), *micPath);
    if (build && !build->isEmpty()) fields.insert(QStringLiteral("build"), *build);
    return fields;
}

}  // namespace AudioDeviceInfo
