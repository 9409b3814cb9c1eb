#pragma once

#include "AudioServer.h"
#include "MicUser.h"

#include <QStringList>

#include <functional>

#include <optional>
#include <vector>

// Which processes record from a microphone now: the audio server's recording
// streams that are running and do not record a monitor, one user per process.
namespace ProcessAudio {

struct Exclusions {
    QStringList bundlePrefixes;  // case-sensitive prefixes of application ids
    QStringList executables;     // executable file names, for processes without an id
    QStringList ownWords;        // lower case; matched in the path and command line
};

// The users in the server's stream order, after the exclusions. This process
// and level-meter streams are never listed; an empty list when the server
// does not answer.
std::vector<MicUser> processesUsingMic(const Exclusions& exclusions, AudioServer& server = AudioServer::shared());
// The same, but nothing when the server did not answer.
std::optional<std::vector<MicUser>> answeredProcessesUsingMic(const Exclusions& exclusions,
                                                              AudioServer& server = AudioServer::shared());

// The same from what the audio server's connection already knows, without
// waiting: nothing when the server must be asked, or when a user would have to
// be judged by reading its process (which can wait on that process).
std::optional<std::vector<MicUser>> knownProcessesUsingMic(const Exclusions& exclusions,
                                                           AudioServer& server = AudioServer::shared());

// The same judgement over a list already read, with the process look-ups given.
struct ProcessLookups {
    int32_t ownPid = 0;
    std::function<std::optional<QString>(int32_t)> executablePath;
    std::function<std::optional<QString>(int32_t)> commandLine;
    // Whether the process has ended; asked only of a process that cannot be read.
    std::function<bool(int32_t)> ended;
};
std::vector<MicUser> micUsers(const std::vector<AudioRecordingStream>& streams, const Exclusions& exclusions,
                              const ProcessLookups& lookups);

// /proc/PID/exe, resolved; none when it cannot be read.
std::optional<QString> executablePath(int32_t pid);
// /proc/PID/cmdline with its zero bytes as they are; none when unreadable.
std::optional<QString> processArgs(int32_t pid);
// No such process any more, or one that has exited and waits to be reaped.
bool processEnded(int32_t pid);

}  // namespace ProcessAudio
