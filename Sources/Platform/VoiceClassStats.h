#pragma once

#include "VoiceFeatures.h"

#include <array>
#include <vector>

// The voiced frames of one speaker counted in the classes of a background
// model of speech sounds (a mixture of Gaussians over the first cepstra and
// the pitch, fitted once to a corpus of voices by tools/voice-constants):
// how much of each class the frames fill, and their sums there, kept as sums
// so that clusters pool exactly. A mean over all of a speaker's frames moves
// with what was said; class by class, two stretches of one voice agree
// whatever each of them says.
// The frames are counted twice: by their whole band's cepstra, which the
// call's own decisions read, and by the telephone band's alone, which the
// print a voice is known by across calls is made of, so that a voice heard
// through a narrowband codec prints as it does wideband.
class VoiceClassStats {
public:
    enum class Band { whole, telephone };
    static constexpr int kClasses = 32;
    static constexpr int kCepstra = 12;         // c1 ... c12
    static constexpr int kDims = kCepstra + 1;  // and the pitch, in semitones
    // The print: the voice's offset from the background in each dimension,
    // class by class, weighed as the background weighs its classes, and a
    // constant anchor last (see VoiceFeatures::kAnchor for why).
    static constexpr int kPrintDims = kDims + 1;
    static constexpr float kAnchor = 3;
    // A class the frames fill less than this many times leans on the
    // speaker's offset over all classes (its own mean would say what was said).
    static constexpr double kRelevance = 16;

    struct Background {
        std::array<float, kClasses> weight{};
        std::array<std::array<float, kDims>, kClasses> mean{};
        std::array<std::array<float, kDims>, kClasses> variance{};
    };
    // VoiceClassConstants.cpp, written by tools/voice-constants.
    static const Background& background(Band band = Band::whole);
    // A voiced frame's place in the model's space.
    static std::array<double, kDims> point(const VoiceFeatures::Frame& frame, Band band = Band::whole);
    // Each class's share of a point (the posterior), into `out`.
    static void shares(const std::array<double, kDims>& point, std::array<double, kClasses>& out, Band band = Band::whole);

    // A voiced frame counts; an unvoiced one is passed over.
    void add(const VoiceFeatures::Frame& frame);
    // The voiced frames of one speaker's stretch [first, last) within
    // kLevelRange dB of its loud ones: how loud anyone else on the channel
    // speaks does not move which of them count.
    static constexpr float kLevelRange = 30;
    void addStretch(const std::vector<VoiceFeatures::Frame>& frames, size_t first, size_t last);
    // The frames addStretch would count, for the model's fitting.
    static std::vector<size_t> stretchFrames(const std::vector<VoiceFeatures::Frame>& frames, size_t first, size_t last);
    VoiceClassStats& operator+=(const VoiceClassStats& other);
    double count() const;

    // The voice print of these frames (kPrintDims values) in `band`; empty without frames.
    std::vector<float> print(Band band = Band::whole) const;
    // How far apart two speakers' frames lie where both speak: over the
    // classes both fill, each difference of their means against their own
    // spread there, the classes weighed by how much of them both fill. A
    // stretch of one voice that only ever says one thing reads near its
    // voice, since its frames fall in the classes it shares with it. NaN
    // when they share no class.
    static double distance(const VoiceClassStats& a, const VoiceClassStats& b, Band band = Band::whole);

private:
    struct Counts {
        std::array<double, kClasses> count{};
        std::array<double, kClasses * kDims> sum{};
        std::array<double, kClasses * kDims> squares{};
        void add(const std::array<double, kDims>& x, Band band);
        Counts& operator+=(const Counts& other);
    };
    Counts m_whole, m_telephone;
};
