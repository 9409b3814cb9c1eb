#pragma once

#include "ChannelFile.h"

#include <cstdint>
#include <optional>
#include <vector>

// Removes one channel's bleed from the other in a recorded call (16 kHz
// mono floats, lags and lengths in samples): finds the lag and strength of
// the reference inside the channel, aligns the reference, learns the echo
// path, finds double talk with what it learnt, subtracts the whole path,
// room included, with a long adaptive filter that holds still during double
// talk and has learnt the call's first seconds before it runs over them,
// keeps the result only when it measurably lowered the echo where the
// reference speaks alone, and then takes away what is left of the echo,
// the channel's own voice kept at its level.
namespace EchoCanceller {

struct Bleed {
    int lag = 0;     // positive when the reference shows up later in the channel
    float corr = 0;  // normalised correlation peak, 0 to 1
};

template <class Sample>
struct BasicResult {
    std::vector<Sample> cleaned;  // filtered when applied, else the channel unchanged
    int lag = 0;
    float corr = 0;
    // Measured where the reference speaks alone.
    float erleDB = 0;
    bool applied = false;
};
using Result = BasicResult<float>;

inline constexpr int maxLag = 9600;
// A correlation peak below this is no echo: its lag means nothing.
inline constexpr float echoFound = 0.15f;
inline constexpr int taps = 512;

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref);
std::vector<float> nlms(const std::vector<float>& mic, const std::vector<float>& x);
// The same over the first `n` samples with x[i] = ref[i - lag] (0 outside `ref`).
std::vector<float> nlmsShifted(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n);
// The same with adaptation frozen during double talk when a threshold is
// given (Geigel's detector: the channel's peak in a block of 160 samples above
// the threshold times the reference's), also marking each block where the
// reference is active and the channel has no voice of its own.
std::vector<float> filtered(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                            std::optional<float> talkThreshold, std::vector<bool>* referenceAlone);
// The least-squares gain of the moved reference inside the channel.
float echoPathGain(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n);
// What the filter left of the echo in `cleaned` lowered, band by band, from
// the channel `mic` it was made of; `talk` marks, per block of 160 samples,
// where the channel has a voice of its own.
void suppressResidual(const std::vector<float>& mic, std::vector<float>& cleaned, const std::vector<bool>& talk);
float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x);
float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n);
std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB);
// The same on channels held at 16 bits (Pcm16): the arithmetic stays float,
// the cleaned channel is rounded back to 16 bits.
std::optional<Bleed> bleed(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref);
std::optional<BasicResult<int16_t>> process(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                                            float minimumERLEdB);
// The same on channels on disk (ChannelFile), read a block at a time: the
// cleaned channel is a file of its own, kept only when applied.
struct FileResult {
    std::optional<ChannelFile> cleaned;
    int lag = 0;
    float corr = 0;
    float erleDB = 0;
    bool applied = false;
};
std::optional<Bleed> bleed(const ChannelFile& mic, const ChannelFile& ref);
std::optional<FileResult> process(const ChannelFile& mic, const ChannelFile& ref, float minimumERLEdB);
// The system channel may be cleaned of the microphone unless the microphone leads it.
bool systemCancellationAllowed(std::optional<int> micLeadLag);

}  // namespace EchoCanceller
