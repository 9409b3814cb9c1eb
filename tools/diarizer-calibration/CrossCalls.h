#pragma once

#include "CallPipeline.h"
#include "GeneratedCall.h"

#include <QDir>
#include <QString>

#include <cstdint>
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
// Makes each call (kept in the generator's fixture cache under `cache`),
// cleans and diarizes its system channel, a few at a time.
void make(std::vector<Call>& calls, const QDir& cache, int workers);

struct Setting {
    float merge = CallPipeline::systemMergeDistance;
    float keepApart = CallPipeline::systemKeepApartDistance;
    double sameVoiceGain = CallPipeline::systemSameVoiceGain;
    CallPipeline::SameClasses sameClasses = CallPipeline::systemSameClasses;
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
