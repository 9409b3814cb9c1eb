#pragma once

#include <functional>
#include <optional>

// A launch that names a one-shot command-line job runs it here, before any
// object with a display exists: no window, no tray icon and none of the
// program's services, only a QCoreApplication for the job's own needs. The
// job's result goes to standard output, its failure texts to standard error.
namespace OneShotDispatch {

// The exit status when the arguments name a one-shot job; nothing for any
// other launch.
std::optional<int> run(int& argc, char** argv);

// Work to do before a one-shot process ends (stopping servers it started).
void addExitStop(std::function<void()> stop);
// Runs the exit stops, flushes the output and ends the process; the first
// caller wins, later ones wait for the end.
[[noreturn]] void endProcess(int status);

}  // namespace OneShotDispatch
