#pragma once

#include "AudioServer.h"

#include <QString>

class Settings;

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

// Which input records a dictation. Dictating through a Bluetooth headset's
// microphone switches it to its call profile and stops the music on it, so
// with the "auto" policy a headset that is both default input and output
// gives way to the built-in microphone.
enum class Policy { Auto, System };
Policy currentPolicy(const Settings& defaults);

struct Choice {
    enum class Kind { SystemDefault, BuiltIn };
    Kind kind = Kind::SystemDefault;
    uint32_t id = 0;
    QString name;
    static Choice systemDefault() { return {}; }
    static Choice builtIn(uint32_t id, const QString& name) { return {Kind::BuiltIn, id, name}; }
    bool operator==(const Choice&) const = default;
};

constexpr uint32_t transportBluetooth = fourCC('b', 'l', 'u', 'e');
constexpr uint32_t transportBluetoothLE = fourCC('b', 'l', 'e', 'a');
constexpr uint32_t transportBuiltIn = fourCC('b', 'l', 't', 'n');

bool isBluetooth(uint32_t transport);
// Two stable names of one device: equal once a trailing ":input" or
// ":output" is dropped, or naming the same Bluetooth address.
bool sameRig(const QString& a, const QString& b);
Choice choose(Policy policy, const std::optional<Device>& defaultInput, const std::optional<Device>& defaultOutput,
              const std::vector<Device>& devices);
// The choice for now, from the server's devices and the owner's policy.
Choice currentChoice(const Settings& defaults, AudioServer& server = AudioServer::shared());
std::optional<QString> defaultInputName(AudioServer& server = AudioServer::shared());

}  // namespace DictationMicSelector
