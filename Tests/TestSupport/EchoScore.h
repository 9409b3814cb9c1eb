#pragma once

#include <cstddef>
#include <vector>

// How an echo canceller's output keeps the owner's voice and takes away the
// remote side's echo, on a generated call whose parts are known: the
// microphone before and after cleaning, the owner's voice alone as it reaches
// the microphone, and the remote side's voice as it reaches it (its track
// moved by the leak's delay). All 16 kHz and sample-aligned.
namespace EchoScore {

// A stretch where both speak: the owner's 20 ms frames during the echo's,
// runs of at least 0.1 s closed over gaps of up to 40 ms.
struct Span {
    size_t from = 0;  // samples
    size_t to = 0;
    // The projection of the output on the owner's voice, in dB.
    double gainDB = 0;
    // The owner's voice against what else the microphone holds there.
    double ownerOverEchoDB = 0;
};

struct Score {
    std::vector<Span> spans;
    int cut = 0;  // spans lowered by 6 dB or more
    double medianGainDB = 0;
    double worstGainDB = 0;
    // Over the spans where the owner is at or below the echo.
    int quiet = 0;
    double quietMedianGainDB = 0;
    // What is not the owner's voice in the output over the spans, against the owner's voice.
    double leftInDoubleTalkDB = 0;
    // The output where the remote side speaks alone (its echo and room, half
    // a second away from the owner's voice), against the microphone there;
    // and the same less the output's steady noise (its power where nobody
    // speaks), which a canceller that leaves the noise as it is keeps.
    double leftAloneDB = 0;
    double echoAloneDB = 0;
};

Score score(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& owner,
            const std::vector<float>& remoteHeard);

// The output against the microphone over [from, to), in dB.
double leftDB(const std::vector<float>& mic, const std::vector<float>& cleaned, size_t from, size_t to);

}  // namespace EchoScore
