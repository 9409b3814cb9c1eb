#pragma once

#include <optional>

// The operating system the package runs on. It is Linux here; tests may
// emulate a macOS major version to reach the code paths that depend on one.
namespace HostPlatform {

enum class System { linux, macOS };

System current();
// The emulated macOS major version, when one is set.
std::optional<int> macOSMajor();
// Until cleared, the host reports macOS with this major version.
void emulateMacOS(std::optional<int> major);

}  // namespace HostPlatform
