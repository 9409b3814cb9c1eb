#pragma once

#include "EchoCanceller.h"
#include "EchoChannel.h"

#include <cstddef>
#include <optional>
#include <vector>

// Where the reference lies inside the channel over a call (16 kHz, lags in
// samples): its bleed on one window, then its lag followed over the whole
// call as two clocks drift apart, and the reference moved along that lag.
namespace EchoLag {

// The longest window the bleed is measured on, and the window of each point
// of a followed lag: clocks far apart smear the echo over the longer one.
inline constexpr size_t bleedWindowMax = 160000;
inline constexpr size_t trackWindow = 32000;

// The bleed and the window of the reference it was measured on.
struct BleedWindow {
    EchoCanceller::Bleed bleed;
    size_t start = 0;
    size_t length = 0;
};

// The loudest window of the reference (up to `windowMax`, stepped by a
// second), correlated with the channel at every lag within the search.
std::optional<BleedWindow> bleedWindow(const EchoChannel& mic, const EchoChannel& ref,
                                       size_t windowMax = bleedWindowMax);

// The lag of the reference inside the channel over the call. Two clocks
// drift apart by tens of parts per million and more (a headset beside the
// laptop's speakers), so the lag slides: it is measured again on windows
// of two seconds across the call, each searched near where the last ones
// point, and followed between them. Flat (one whole lag) when it never
// moves by half a sample.
struct Track {
    int lag = 0;
    std::vector<double> at;  // channel samples of the measured points, increasing
    std::vector<double> lags;
    double before = 0, after = 0;  // the slide before the first point and after the last

    bool flat() const { return at.empty(); }
    // The lag at channel sample i: between the points on the straight line
    // through its neighbours, before the first and after the last as it slid there.
    double lagAt(double i, size_t& hint) const;
    // The same track `samples` earlier.
    Track ahead(int samples) const;
};

Track flatTrack(int lag);
// The track through the first `n` samples, starting from the bleed `found`.
Track follow(const EchoChannel& mic, const EchoChannel& ref, const BleedWindow& found, size_t n);

// `count` samples of the reference as the channel hears it from channel
// sample `first` on (which may lie before its start): ref[i - lag(i)], zero
// outside [0, limit); between samples by windowed-sinc interpolation.
void aligned(const EchoChannel& ref, const Track& track, long long first, size_t count, long long limit,
             std::vector<float>& out, std::vector<float>& staged, std::vector<float>& span);

}  // namespace EchoLag
