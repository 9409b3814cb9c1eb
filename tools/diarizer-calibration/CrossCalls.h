#pragma once

#include "CallPipeline.h"
#include "GeneratedCall.h"

#include <QDir>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// A set of whole calls made by the tests' generator, in which voices of
// every synthesiser family come back in three or more calls, each time
// beside other partners, saying other sentences, with other leaks and call
// lengths (2 to 12 minutes); some say one sentence again and again within a
// call, some voices of one synthesiser differ only in pitch, and some are
// heard in one call only. What the diarizer and the voice prints make of a
// person across calls.
namespace CrossCalls {

struct Person {
    QString family;
    QString voice;  // as the generator takes it
};
const std::vector<Person>& people();

struct Part {
    int person = 0;
    double share = 1;      // of the remote side's speech
    bool repeats = false;  // says one sentence again and again
    // Goes through a script of its own this many times over the call, every
    // sentence of it in turn (0: never the same twice).
    int rounds = 0;
};

struct Call {
    int index = 0;
    double minutes = 5;
    std::vector<Part> parts;
    QString owner;
    double leakDelay = 0.05;
    double leakGainDB = -12;
    bool reverb = false;
    std::optional<double> noiseDBFS;
    std::uint64_t seed = 0;
    AudioFixtures::GeneratedCall made;
    // The system channel as a call run cleans it, as frames.
    std::vector<VoiceFeatures::Frame> frames;
    Diarization raw;  // at the diarizer's settings in use
};

// The calls of one set: `seed` 0 is the calibration set, any other a set
// kept out of it.
std::vector<Call> plan(std::uint64_t seed);
// Calls of 5 to 12 minutes in which each voice goes through a script of its
// own 5 to 8 times, every sentence in turn; `seed` as in plan.
std::vector<Call> roundsPlan(std::uint64_t seed);
// Makes each call (kept in the generator's fixture cache under `cache`),
// cleans and diarizes its system channel, a few at a time.
void make(std::vector<Call>& calls, const QDir& cache, int workers);

// A call of the generator as a call run hears its system channel: made (or
// taken from the fixture cache), cleaned of the microphone's bleed, read
// into frames and diarized at the settings in use.
struct Heard {
    AudioFixtures::GeneratedCall made;
    std::vector<VoiceFeatures::Frame> frames;
    Diarization raw;
};
// With `app`, its system output as that calling application delivered it
// (beside the call, in a file named after the application).
Heard hear(const QString& path, const AudioFixtures::CallRecipe& recipe, const AudioFixtures::CallingApp& app = {});
// What tells a short speaker of a call run (under the shortest cluster
// seconds) from the speaker it would fold into: the diarizer's distance to
// the nearest kept one, and against each kept speaker the angle of their
// prints, their class distance and their frames' split gain.
struct ShortEvidence {
    QString id;
    double seconds = 0;
    double voiced = 0;  // voiced frames
    bool folded = false;
    QString nearest;  // by the diarizer's distance
    double distance = 0;
    struct Against {
        QString id;
        double angle = 0;  // of the prints, plain radians
        double classes = 0;
        double gain = 0;  // NaN when either has too few frames
    };
    std::vector<Against> kept;
};
std::vector<ShortEvidence> shortEvidence(const Diarization& raw, const CallPipeline::ChannelDiarization& d);
// A short speaker against one kept speaker, and whether they are one person.
struct ShortPair {
    bool same = false;
    double seconds = 0, voiced = 0;
    bool nearest = false;  // the nearest by the diarizer's distance, which is then `distance`
    double distance = 0;
    ShortEvidence::Against against;
};
// Every short speaker against every kept one; `personOf` gives the person
// most of a (merged) speaker's speech is, -1 for none.
void addShortPairs(const std::vector<ShortEvidence>& shorts, const std::function<int(const QString&)>& personOf,
                   std::vector<ShortPair>& out);
void printShortPairs(const std::vector<ShortPair>& pairs, const char* title);

// `work(i)` for every i below `count`, on `workers` threads.
void inParallel(size_t count, int workers, const std::function<void(size_t)>& work);

struct Setting {
    float merge = CallPipeline::systemMergeDistance;
    double sameVoiceGain = CallPipeline::systemSameVoiceGain;
    CallPipeline::SameClasses sameClasses = CallPipeline::systemSameClasses;
    CallPipeline::Nearest nearest = CallPipeline::systemShortNearest;
};

// The voices heard split between labels of their own at `setting`, and of
// them those that repeat a sentence.
std::pair<int, int> splitVoices(const std::vector<Call>& calls, const Setting& setting);

// Prints everything the set tells at `setting`: voices split, the class
// distances of one voice's clusters against two people's, identification
// with each family left out, the voice bench's report, and the matcher's
// scale and thresholds it suggests.
void report(const std::vector<Call>& calls, const Setting& setting, const char* title);

}  // namespace CrossCalls
