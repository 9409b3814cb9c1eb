#pragma once

#include "AudioServer.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The audio devices as one list: every source (input) and sink (output) of
// the audio server. A device's `id` is the server index plus one (0 means no
// device), with the high bit set for sinks, so the two kinds never collide.
// Ids change when the server restarts; `uid` (the stable name) does not.
namespace DictationMicSelector {

struct Device {
    uint32_t id = 0;
    QString uid;        // the stable name
    QString name;       // display text
    uint32_t transport = 0;
    bool hasInput = false;
    bool operator==(const Device&) const = default;
};

enum class DefaultDevice { Input, Output };

constexpr uint32_t sinkBit = 0x80000000u;
inline uint32_t sourceID(uint32_t index) { return (index + 1) & ~sinkBit; }
inline uint32_t sinkID(uint32_t index) { return ((index + 1) & ~sinkBit) | sinkBit; }

constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// The transport code of a device from its "device.bus", "device.api" and
// related properties.
uint32_t transportOf(const AudioDeviceRecord& record);

std::vector<Device> installedDevices(AudioServer& server = AudioServer::shared());
std::optional<uint32_t> defaultDeviceID(DefaultDevice which, AudioServer& server = AudioServer::shared());
std::optional<Device> device(std::optional<uint32_t> id, const std::vector<Device>& devices);

// The server's record of a device id, read now.
std::optional<AudioDeviceRecord> record(uint32_t id, AudioServer& server = AudioServer::shared());

}  // namespace DictationMicSelector
