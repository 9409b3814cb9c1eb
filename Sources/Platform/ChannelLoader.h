#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

// One channel of a recording as 16 kHz mono floats: WAV through libsndfile,
// everything else through ffmpeg writing straight into the list. A channel the
// file does not have (channel 1 of a one-channel file) is an empty list.
namespace ChannelLoader {

constexpr int kSampleRate = 16000;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The stop given in the options was asked for; the tool is ended.
class Stopped : public Error {
public:
    using Error::Error;
};

struct Options {
    QString ffmpeg;   // empty: the "ffmpegPath" setting, then ffmpeg on the PATH
    QString ffprobe;  // empty: the "ffprobePath" setting, then ffprobe on the PATH
    // Limit for one decode; absent: timeLimit of the file's length.
    std::optional<std::chrono::milliseconds> limit;
    // Ends the probe or the decode under way, which then throws Stopped:
    // a tool starved by a busy machine must not hold up whoever stops it.
    std::stop_token stop;
};

// What ffprobe (or libsndfile for WAV) reports of the first audio stream.
struct Probe {
    int channels = 0;
    std::optional<double> seconds;
};
std::optional<Probe> probe(const QString& path, const Options& options = {});

// The time a decode may take: a hung tool must not stall every later call.
std::chrono::milliseconds timeLimit(double audioSeconds);

// Throws Error when the file is missing or unreadable, or the decode fails or
// runs past its limit.
std::vector<float> load(const QString& path, int channel, const Options& options = {});

// Channels 0 and 1 from one decode, each exactly what `load` gives for it
// (the second empty for a one-channel file). Throws as `load` does.
struct Pair {
    std::vector<float> first;
    std::vector<float> second;
};
Pair loadPair(const QString& path, const Options& options = {});

// The same handed over a block at a time as the decode goes, never held
// whole: each sink sees, in order, what `load` gives for its channel (the
// second nothing for a one-channel file). Throws as `load` does, and what a
// sink throws.
using Sink = std::function<void(std::span<const float>)>;
void streamPair(const QString& path, const Sink& first, const Sink& second, const Options& options = {});

}  // namespace ChannelLoader
