#pragma once

#include "CallPipeline.h"
#include "GeneratedCall.h"

#include <QString>

#include <vector>

// A person the diarizer hears under two labels of one call, against the
// voice gallery of the other calls of a set: what each label's print scores
// against that person and against the others, what their speech together
// scores, and what the proposals of a call run make of every label.
namespace SplitVoices {

// One call as a call run hears its system channel: the raw diarization and
// the lines that were said, each line's `voice` naming its person.
struct Heard {
    int index = 0;
    const Diarization* raw = nullptr;
    const AudioFixtures::GeneratedCall* made = nullptr;
};

// Prints, for the set, every label of a person who has another label in
// the same call (its seconds, its score against that person and the best
// other person's, and the score of the person's labels together); every
// label of 15 s or more offered to the best label of a person of the call,
// taken or not at a grid of least scores and losses, for pieces of that
// person and other people's labels; and the proposals of
// `VoiceMemory::proposals` per label: right, wrong, missed, and those of
// labels whose person has another label in the call. With `dump`, one line
// per label of every call is appended to that file.
void report(const std::vector<Heard>& calls, const char* title, const QString& dump = {});

}  // namespace SplitVoices
