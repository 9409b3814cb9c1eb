#include "HostPlatform.h"

#include <atomic>

namespace {
// 0 means no emulation.
std::atomic<int> emulatedMacOSMajor{0};
}  // namespace

namespace HostPlatform {

System current() { return emulatedMacOSMajor.load() > 0 ? System::macOS : System::linux; }

std::optional<int> macOSMajor() {
    const int major = emulatedMacOSMajor.load();
    if (major > 0)
        return major;
    return std::nullopt;
}

void emulateMacOS(std::optional<int> major) { emulatedMacOSMajor.store(major && *major > 0 ? *major : 0); }

}  // namespace HostPlatform
