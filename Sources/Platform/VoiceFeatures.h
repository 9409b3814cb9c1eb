#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

// Spectral features of a 16 kHz channel and the fixed-size voice embedding
// made from them: cepstral means and spreads, the pitch of voiced frames and
// how their power reaches into the upper formants.
// Embeddings are standardised with constants measured once on a corpus of
// voices (tools/voice-constants), never on the call itself: a channel that
// holds one voice must keep what sets that voice apart.
class VoiceFeatures {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kHop = 160;          // 10 ms
    static constexpr int kFrameLength = 400;  // 25 ms
    static constexpr int kCepstra = 16;       // c1 ... c16
    // Shares of a frame's power at 2-3.5 kHz and at 3.5-5 kHz (natural logs).
    static constexpr int kBands = 2;
    // The embedding: cepstral means, their spreads, the mean pitch (octaves),
    // its spread, the voiced share of speech frames, the band shares of
    // voiced frames.
    static constexpr int kPitchAt = 2 * kCepstra;
    static constexpr int kBandsAt = kPitchAt + 3;
    static constexpr int kFeatures = kBandsAt + kBands;
    // A constant last component, beyond the standardised features' usual
    // reach: unit-length embeddings then lie apart by about their plain
    // distance over the anchor, however far all voices of one synthesiser
    // (or one telephone line) sit from the corpus. Without it the voices of
    // such a family all point one way and two people read as one.
    static constexpr int kAnchorAt = kFeatures;
    static constexpr int kDims = kFeatures + 1;
    static constexpr float kAnchor = 12;

    // c1 ... c12 of the mel bands under 3.5 kHz alone: what a telephone
    // codec (G.711 at 8 kHz) leaves of a voice reads there as its wideband
    // sound does, where the whole band's cepstra change with the band lost.
    static constexpr int kTelephoneCepstra = 12;
    static constexpr float kTelephoneTopHz = 3500;

    struct Frame {
        std::array<float, kCepstra> cepstra{};
        std::array<float, kTelephoneCepstra> telephoneCepstra{};
        std::array<float, kBands> bands{};
        float levelDB = -120;  // of the 25 ms frame
        float pitchHz = 0;     // 0: unvoiced
    };

    // Fills `out` with `count` samples from `from`, all within the channel.
    using SampleReader = std::function<void(size_t from, size_t count, std::vector<float>& out)>;
    // A reader over samples in memory, which must outlive it.
    static SampleReader reader(std::span<const float> samples);

    // Frame i starts at sample i * kHop.
    static std::vector<Frame> frames(const std::vector<float>& samples);
    // The same frames of a channel of `total` samples read a block at a time,
    // so a long channel never sits in memory whole.
    static std::vector<Frame> frames(size_t total, const SampleReader& read);

    // Frames [first, last) above `speechDB`, summarised; the raw values before
    // standardisation. Empty when no frame is speech.
    static std::vector<float> rawEmbedding(const std::vector<Frame>& frames, size_t first, size_t last, float speechDB);
    // The raw embedding standardised with the corpus constants, and the anchor.
    static std::vector<float> embedding(const std::vector<Frame>& frames, size_t first, size_t last, float speechDB);
    static std::vector<float> standardised(const std::vector<float>& raw);
    // How much each standardised dimension counts in distances.
    static float dimensionWeight(int dimension);

    // Corpus constants, one per dimension (VoiceFeatureConstants.cpp, written by the tool).
    static const std::array<float, kFeatures>& corpusMean();
    static const std::array<float, kFeatures>& corpusSpread();
};
