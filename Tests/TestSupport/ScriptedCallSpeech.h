#pragma once

#include "GeneratedCall.h"

#include <QString>

#include <span>
#include <vector>

// What a speech recogniser would hear in a piece of a generated call: the
// piece is found in the call by its 20 ms energy envelope (all below -50 dB
// counting as silence), and every line
// placed there that is still audible (within 20 dB of the level it was placed
// at) is heard, its word times shifted to the piece. An uncancelled leak of
// the remote side in the microphone is therefore heard too.
class ScriptedCallSpeech {
public:
    explicit ScriptedCallSpeech(AudioFixtures::GeneratedCall call);

    struct HeardLine {
        const AudioFixtures::PlacedLine* line = nullptr;
        double start = 0;  // seconds in the piece
        double end = 0;
        std::vector<AudioFixtures::PlacedWord> words;  // shifted to the piece
    };
    struct Heard {
        int channel = -1;      // of the call the piece matched best
        double offset = 0;     // seconds of the call before the piece's first sample
        std::vector<HeardLine> lines;
        QString language;      // the language most of the heard lines are in
    };

    // Samples: 16 kHz mono.
    Heard hear(std::span<const float> samples) const;

    const AudioFixtures::GeneratedCall& call() const { return m_call; }

private:
    AudioFixtures::GeneratedCall m_call;
    std::vector<float> m_channels[2];
    std::vector<float> m_envelopes[2];
};
