#pragma once

#include "CrossCalls.h"
#include "VoiceClassStats.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

// Calls made by the tests' generator of recorded human speech: the letters,
// syllables and words that native speakers recorded for Debian's klettres
// and ktuberling, each folder of recordings one person, and the whole
// sentences professional voices recorded for Debian's telephony prompt
// packages. A line says several of them in a row; two or three remote people
// take turns with an owner who is a recorded person too, their levels up to
// 20 dB apart, with the leak, room and noise of the cross-call sets. People
// are split by language (the prompts' by person) into a calibration set and
// a set kept out of it.
namespace RecordedCalls {

struct Person {
    QString name;      // "klettres de/alpha", "ktuberling fr", "prompts fr_CA_f_June"
    QString language;  // no two people of one language are in one call: they may be one person
    QStringList recordings;
    bool keptOut = false;
    bool sentences = false;      // a telephony prompt voice
    std::vector<double> seconds;  // of each recording, for the prompts
};
// The people whose recordings are installed.
const std::vector<Person>& people();

enum class Kind { one, two, three, shortSpeaker };
const char* kindName(Kind kind);

struct Part {
    int person = 0;
    double gainDB = 0;   // against the loudest remote person
    double seconds = 0;  // of speech wanted
};

struct Call {
    int index = 0;
    Kind kind = Kind::two;
    std::vector<Part> parts;
    int owner = 0;
    std::uint64_t seed = 0;
    AudioFixtures::CallRecipe recipe;
    AudioFixtures::CallingApp app;  // what the system output came through
    CrossCalls::Heard heard;
};

// The calls of the calibration set (`keptOut` false) or of the set kept out.
std::vector<Call> plan(bool keptOut);
// Calls of the prompt voices' sentences, 3 to 8 minutes: one remote person,
// two (the second 0 to 20 dB under the first) and three (the others up to
// 15 dB under); the owner one of the letters' people.
std::vector<Call> sentencePlan(bool keptOut);
// The same calls with their system output through each calling application
// a person calls from: none, Opus at 12 to 24 kbit/s, G.711, and Opus with
// 2 % of its frames lost.
std::vector<std::vector<Call>> throughApps(const std::vector<Call>& calls);
void make(std::vector<Call>& calls, const QDir& cache, int workers);
// "wideband", "opus 12-24k", ...: the applications of a set's calls.
QString appName(const std::vector<Call>& calls);

// What a setting makes of the set: labels against voices, people joined and
// split, each voice's speech under its own label by how much quieter it is
// than the loudest, short speakers kept.
struct Reading {
    int calls = 0;
    int labelsRight = 0;  // one label a voice, every voice its own
    std::map<Kind, std::pair<int, int>> rightOfKind;  // calls right, calls
    int voices = 0;
    int split = 0;   // voices under two labels or more of their own
    int joined = 0;  // voices mostly under another person's label
    int shortSpeakers = 0, shortKept = 0;
    struct Own {
        double dB = 0;       // against the loudest
        double share = 0;    // of the voice's speech under its own label
        double covered = 0;  // of the voice's speech under any label
    };
    std::vector<Own> own;
    QStringList faults;
    std::vector<CrossCalls::ShortPair> shortPairs;
    // Two speakers kept for their length in one call: one voice split, or
    // two people; what tells them apart.
    struct LongPair {
        bool same = false;
        double shorter = 0;  // seconds
        double classes = 0, angle = 0, gain = 0;
    };
    std::vector<LongPair> longPairs;
    // Two raw clusters of 5 s or more: one voice's or two people's class
    // distance in the whole band and in the telephone band.
    struct RawPair {
        bool same = false;
        double whole = 0, telephone = 0;
    };
    std::vector<RawPair> rawPairs;
};
// `config`: the calls diarized again at it; absent, as they were made.
Reading read(const std::vector<Call>& calls, const CrossCalls::Setting& setting, const DiarizerConfig* config = nullptr);
void print(const Reading& reading, const char* title);
// The long speakers' evidence of one voice against two people.
void printLongPairs(const std::vector<Reading::LongPair>& pairs, const char* title);

// Known again across calls through other calling applications: every voice
// of 15 s or more, most of it one person's, queried against the voices of
// the other calls as `gallery` heard them, by the matcher in use.
// `band`: the prints made of the voices' frames in that band.
void identify(const std::vector<std::vector<Call>>& byApp, const CrossCalls::Setting& setting, const char* title,
              VoiceClassStats::Band band = VoiceClassStats::Band::telephone);

}  // namespace RecordedCalls
