#pragma once

#include "AudioServer.h"
#include "DictationMicSelector.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// One default device as a recording describes it.
struct AudioDeviceSnapshot {
    QString name;       // display text
    QString uid;        // the stable name
    uint32_t transport = 0;
    std::optional<double> sampleRate;
    bool operator==(const AudioDeviceSnapshot&) const = default;
};

// What a recording needs to know about the audio devices, read anew on every call.
namespace AudioDeviceInfo {

using DefaultDevice = DictationMicSelector::DefaultDevice;

struct Defaults {
    std::optional<AudioDeviceSnapshot> input;
    std::optional<AudioDeviceSnapshot> output;
};
struct IdentifiedDevice {
    uint32_t id = 0;
    AudioDeviceSnapshot device;
};

Defaults currentDefaults(AudioServer& server = AudioServer::shared());
std::optional<IdentifiedDevice> defaultDevice(DefaultDevice which, AudioServer& server = AudioServer::shared());
std::optional<double> nominalSampleRate(uint32_t device, AudioServer& server = AudioServer::shared());
std::optional<QString> buildNumber();

QString transportName(uint32_t code);
QString fourCharCode(uint32_t code);
QJsonObject journalFields(const QString& prefix, const std::optional<AudioDeviceSnapshot>& snapshot);
QJsonObject startFields(const std::optional<AudioDeviceSnapshot>& input, const std::optional<AudioDeviceSnapshot>& output,
                        const std::optional<QString>& micTapFormat, const std::optional<QString>& micPath,
                        const std::optional<QString>& build);

}  // namespace AudioDeviceInfo
