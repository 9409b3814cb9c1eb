// Measures the system channel's diarization and the voice matcher on voices
// of every offline synthesiser family at hand (espeak-ng and espeak with
// their variants and pitches; festival's voices; flite's voices and FreeTTS,
// its Java port), one family left out at a time: the clustering threshold,
// the merge distance and the gain under which clusters' frames are one voice
// are picked on the other families and the error is reported on the family
// left out. Then the pick over all families, the matcher's cosines, the
// distance at which a short speaker stays apart, and, on whole calls of the
// tests' generator in which voices come back (CrossCalls), when clusters are
// one voice class by class and the matcher's scale and thresholds.
//
//   diarizer-calibration [cache-folder] [--recorded | --sets | --recorded-calibration | --sentences]
//
// The synthesised sentences are kept in the cache folder (a temporary one
// when none is given), so a second run only measures.
#include "CallPipeline.h"
#include "CrossCalls.h"
#include "RecordedCalls.h"
#include "SplitVoices.h"
#include "ChannelLoader.h"
#include "ChildProcess.h"
#include "DiarizationScore.h"
#include "OfflineDiarizer.h"
#include "SplitMix64.h"
#include "VoiceClassStats.h"
#include "VoiceGallery.h"
#include "VoiceMemory.h"
#include "VoicePrints.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <set>
#include <tuple>
#include <thread>

namespace {

constexpr int kRate = 16000;
constexpr int kWorkers = 3;  // the machine is shared

enum class Synth { espeakNg, espeak, festival, flite, freetts };

struct CalibrationVoice {
    const char* family;
    const char* name;
    // One person's renditions share it: never two of them in one call, and
    // the matcher counts them as one person. Empty: the voice's own name.
    // espeak's variant is its speaker, the language only an accent.
    const char* speaker;
    Synth synth;
    const char* voice;  // espeak voice+variant, festival voice function, flite or FreeTTS voice
    int rate;           // espeak words per minute; 0: default
    int pitch;          // espeak pitch 0-99, flite mean pitch in Hz; -1: default
    double stretch;     // festival and flite duration stretch
};

// mbrola's voices are not in Debian's main archive, so neither are they here.
const CalibrationVoice kVoices[] = {
    {"espeak", "espeak-ng en-us+m1 slow", "", Synth::espeakNg, "en-us+m1", 140, -1, 1},
    {"espeak", "espeak-ng en-us+f1", "", Synth::espeakNg, "en-us+f1", 0, -1, 1},
    {"espeak", "espeak-ng scotland+m2 low", "", Synth::espeakNg, "en-gb-scotland+m2", 0, 30, 1},
    {"espeak", "espeak-ng en-029+f4", "espeak f4", Synth::espeakNg, "en-029+f4", 0, -1, 1},
    {"espeak", "espeak-ng rp+m5 fast", "", Synth::espeakNg, "en-gb-x-rp+m5", 200, -1, 1},
    {"espeak", "espeak-ng en+f2 high", "", Synth::espeakNg, "en+f2", 0, 70, 1},
    {"espeak", "espeak-ng gbclan+m7", "", Synth::espeakNg, "en-gb-x-gbclan+m7", 0, -1, 1},
    {"espeak", "espeak-ng en-us+Andy", "", Synth::espeakNg, "en-us+Andy", 0, -1, 1},
    {"espeak", "espeak-ng en+klatt3", "", Synth::espeakNg, "en+klatt3", 0, -1, 1},
    {"espeak", "espeak-ng gbcwmd+f5 slow", "", Synth::espeakNg, "en-gb-x-gbcwmd+f5", 135, -1, 1},
    {"espeak", "espeak-ng en-us+Linda", "", Synth::espeakNg, "en-us+linda", 0, -1, 1},
    {"espeak", "espeak-ng en+croak", "", Synth::espeakNg, "en+croak", 0, -1, 1},
    {"espeak", "espeak-ng en-us+m4 fast", "", Synth::espeakNg, "en-us+m4", 195, -1, 1},
    {"espeak", "espeak-ng scotland+f3", "", Synth::espeakNg, "en-gb-scotland+f3", 0, -1, 1},
    {"espeak", "espeak-ng en-029+m6 low", "", Synth::espeakNg, "en-029+m6", 0, 30, 1},
    {"espeak", "espeak-ng en+f4 slow", "espeak f4", Synth::espeakNg, "en+f4", 145, -1, 1},
    {"espeak", "espeak-ng rp+Annie", "", Synth::espeakNg, "en-gb-x-rp+Annie", 0, -1, 1},
    {"espeak", "espeak-ng en-us+Michael", "", Synth::espeakNg, "en-us+Michael", 0, -1, 1},
    {"espeak", "espeak en-sc+f2", "", Synth::espeak, "en-sc+f2", 0, -1, 1},
    {"espeak", "espeak en-us+m3 low", "", Synth::espeak, "en-us+m3", 0, 35, 1},

    {"festival", "festival kal", "kal", Synth::festival, "voice_kal_diphone", 0, -1, 1.0},
    {"festival", "festival kal slow", "kal", Synth::festival, "voice_kal_diphone", 0, -1, 1.25},
    {"festival", "festival ked", "", Synth::festival, "voice_ked_diphone", 0, -1, 1.0},
    {"festival", "festival slt", "slt", Synth::festival, "voice_cmu_us_slt_arctic_hts", 0, -1, 1.0},
    {"festival", "festival slt fast", "slt", Synth::festival, "voice_cmu_us_slt_arctic_hts", 0, -1, 0.8},
    {"festival", "festival it lp", "", Synth::festival, "voice_lp_diphone", 0, -1, 1.0},
    {"festival", "festival it pc", "", Synth::festival, "voice_pc_diphone", 0, -1, 1.0},
    {"festival", "festival fi lj", "", Synth::festival, "voice_suo_fi_lj_diphone", 0, -1, 1.0},
    {"festival", "festival fi mv", "", Synth::festival, "voice_hy_fi_mv_diphone", 0, -1, 1.0},
    {"festival", "festival cs dita", "", Synth::festival, "voice_czech_dita", 0, -1, 1.0},
    {"festival", "festival cs machac", "", Synth::festival, "voice_czech_machac", 0, -1, 1.0},
    {"festival", "festival cs krb", "", Synth::festival, "voice_czech_krb", 0, -1, 1.0},
    {"festival", "festival cs ph", "", Synth::festival, "voice_czech_ph", 0, -1, 1.0},
    {"festival", "festival ca ona", "", Synth::festival, "voice_upc_ca_ona_hts", 0, -1, 1.0},

    {"flite", "flite kal16", "kal", Synth::flite, "kal16", 0, -1, 1},
    {"flite", "flite kal16 high", "", Synth::flite, "kal16", 0, 150, 1},
    {"flite", "flite awb", "", Synth::flite, "awb", 0, -1, 1},
    {"flite", "flite awb high", "", Synth::flite, "awb", 0, 170, 1},
    {"flite", "flite rms", "rms", Synth::flite, "rms", 0, -1, 1},
    {"flite", "flite rms slow", "rms", Synth::flite, "rms", 0, -1, 1.25},
    {"flite", "flite slt", "", Synth::flite, "slt", 0, -1, 1},
    {"flite", "flite slt low", "", Synth::flite, "slt", 0, 130, 1},
    {"flite", "freetts kevin16", "kal", Synth::freetts, "kevin16", 0, -1, 1},
};
constexpr int kVoiceCount = int(std::size(kVoices));

QString speakerOf(int v) {
    return QString::fromUtf8(*kVoices[v].speaker ? kVoices[v].speaker : kVoices[v].name);
}

// Sentences of neither the tests nor the feature constants.
const char* const kSentences[] = {
    "The delivery van got stuck behind a tractor on the coast road for almost an hour.",
    "I have moved the planning meeting to Wednesday because half the team is travelling.",
    "Could you send me the spreadsheet with the corrected figures before lunch tomorrow?",
    "Our new printer keeps jamming whenever somebody uses the thicker paper from the cupboard.",
    "The library extended its opening hours, so the students can stay until ten at night.",
    "My sister bought a second hand piano and now the whole street hears her practise scales.",
    "We measured the river twice this week and the water level is still rising slowly.",
    "Nobody told the caterers that three of the guests cannot eat anything with nuts.",
    "The train to the airport leaves every twenty minutes from the second platform.",
    "Let us agree on the budget first and talk about the design of the brochure afterwards.",
    "The museum is closed on Mondays, but the garden behind it stays open all week.",
    "A storm knocked over the old oak tree near the school gate during the night.",
    "I think the contract needs another reading before anybody signs it on our behalf.",
    "The bakery on the corner sells out of rye bread by nine in the morning.",
    "Please check whether the projector in the small room works before the visitors arrive.",
    "Last winter the heating failed twice and we worked in coats for a whole week.",
    "The volunteers painted the fence, cleaned the windows and planted tulips by the path.",
    "Her presentation about the harbour project was clear, short and full of good pictures.",
    "We should order the spare parts now, since the supplier closes for two weeks in August.",
    "The cat climbed onto the roof of the shed and refused to come down until dinner.",
    "If the numbers look the same next month, we can hire another person for the warehouse.",
    "The hotel gave us rooms facing the car park instead of the promised view of the lake.",
    "Remember that the new parking rules start on the first day of the month.",
    "The choir rehearses in the church hall every Thursday evening from seven until nine.",
};
constexpr int kSentenceCount = int(std::size(kSentences));

using Samples = std::vector<float>;

// The sentence's samples without the synthesiser's leading and trailing silence.
Samples trimmed(const Samples& samples) {
    const auto loud = [](float s) { return std::fabs(s) > 0.003f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return first < last ? Samples(first, last) : Samples{};
}

QString wavPath(const CalibrationVoice& voice, int sentence, const QDir& cache) {
    return cache.filePath(QStringLiteral("%1-%2.wav")
                              .arg(QString::fromUtf8(voice.name).replace(QLatin1Char(' '), QLatin1Char('_')))
                              .arg(sentence));
}

QString schemeString(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

const QStringList kFreettsJars = {QStringLiteral("freetts"), QStringLiteral("cmu_us_kal"), QStringLiteral("en_us"),
                                  QStringLiteral("cmulex"), QStringLiteral("cmudict04")};

bool synthesiserPresent(Synth synth) {
    switch (synth) {
    case Synth::espeakNg: return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty();
    case Synth::espeak: return !QStandardPaths::findExecutable(QStringLiteral("espeak")).isEmpty();
    case Synth::festival: return !QStandardPaths::findExecutable(QStringLiteral("festival")).isEmpty();
    case Synth::flite: return !QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty();
    case Synth::freetts:
        return !QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty() &&
               QFileInfo::exists(QStringLiteral("/usr/share/java/freetts.jar"));
    }
    return false;
}

// Every sentence of one voice (festival speaks them all in one run, its
// start is slow); empty when the synthesiser or the voice is missing.
std::vector<Samples> synthesise(const CalibrationVoice& voice, const QDir& cache) {
    if (!synthesiserPresent(voice.synth)) return {};
    std::vector<int> missing;
    for (int s = 0; s < kSentenceCount; ++s)
        if (!QFileInfo::exists(wavPath(voice, s, cache))) missing.push_back(s);
    if (voice.synth == Synth::festival && !missing.empty()) {
        QString script = QStringLiteral("(%1)\n(Parameter.set 'Duration_Stretch %2)\n")
                             .arg(QString::fromUtf8(voice.voice))
                             .arg(voice.stretch);
        for (const int s : missing)
            script += QStringLiteral("(utt.save.wave (utt.synth (Utterance Text %1)) %2 'riff)\n")
                          .arg(schemeString(QString::fromUtf8(kSentences[s])), schemeString(wavPath(voice, s, cache)));
        const QString scriptPath = wavPath(voice, 0, cache) + QStringLiteral(".scm");
        QFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the festival script");
        file.write(script.toUtf8());
        file.close();
        ChildProcess::run(QStringLiteral("festival"), {QStringLiteral("--batch"), scriptPath}, std::chrono::minutes(20));
    } else {
        for (const int s : missing) {
            const QString text = QString::fromUtf8(kSentences[s]), out = wavPath(voice, s, cache);
            QString program;
            QStringList arguments;
            switch (voice.synth) {
            case Synth::espeakNg:
            case Synth::espeak:
                program = voice.synth == Synth::espeak ? QStringLiteral("espeak") : QStringLiteral("espeak-ng");
                arguments = {QStringLiteral("-v"), QString::fromUtf8(voice.voice), QStringLiteral("-w"), out};
                if (voice.rate > 0) arguments << QStringLiteral("-s") << QString::number(voice.rate);
                if (voice.pitch >= 0) arguments << QStringLiteral("-p") << QString::number(voice.pitch);
                arguments << QStringLiteral("--") << text;
                break;
            case Synth::flite:
                program = QStringLiteral("flite");
                arguments = {QStringLiteral("-voice"), QString::fromUtf8(voice.voice)};
                if (voice.pitch >= 0)
                    arguments << QStringLiteral("--setf") << QStringLiteral("int_f0_target_mean=%1").arg(voice.pitch);
                if (voice.stretch != 1)
                    arguments << QStringLiteral("--setf") << QStringLiteral("duration_stretch=%1").arg(voice.stretch);
                arguments << QStringLiteral("-t") << text << QStringLiteral("-o") << out;
                break;
            case Synth::freetts: {
                QStringList jars;
                for (const QString& jar : kFreettsJars) jars << QStringLiteral("/usr/share/java/%1.jar").arg(jar);
                program = QStringLiteral("java");
                arguments = {QStringLiteral("-cp"), jars.join(QLatin1Char(':')), QStringLiteral("com.sun.speech.freetts.FreeTTS"),
                             QStringLiteral("-voice"), QString::fromUtf8(voice.voice), QStringLiteral("-dumpAudio"), out,
                             QStringLiteral("-text"), text};
                break;
            }
            case Synth::festival: break;
            }
            if (!ChildProcess::run(program, arguments, std::chrono::seconds(120)).succeeded()) return {};
        }
    }
    std::vector<Samples> out;
    for (int s = 0; s < kSentenceCount; ++s) {
        if (!QFileInfo::exists(wavPath(voice, s, cache))) return {};
        Samples samples = trimmed(ChannelLoader::load(wavPath(voice, s, cache), 0));
        if (samples.size() < size_t(kRate / 2)) return {};
        out.push_back(std::move(samples));
    }
    return out;
}

struct Line {
    int voice = 0;  // index into kVoices
    double start = 0;
    double end = 0;
};

enum class Kind { one, two, three, shortPair, shortThree, longTwo, longThree, longShort };
constexpr Kind kKinds[] = {Kind::one, Kind::two, Kind::three, Kind::shortPair, Kind::shortThree, Kind::longTwo, Kind::longThree, Kind::longShort};
bool isLong(Kind k) { return k == Kind::longTwo || k == Kind::longThree || k == Kind::longShort; }
const char* kindName(Kind k) {
    switch (k) {
    case Kind::one: return "1 voice";
    case Kind::two: return "2 voices";
    case Kind::three: return "3 voices";
    case Kind::shortPair: return "long + short";
    case Kind::shortThree: return "long + 2 short";
    case Kind::longTwo: return "long call, 2 voices";
    case Kind::longThree: return "long call, 3 voices";
    case Kind::longShort: return "long call, 2 + short";
    }
    return "";
}

// A call is kept as its recipe; its samples are made again when needed.
struct Call {
    QString family;
    Kind kind = Kind::one;
    std::vector<int> voices;
    std::vector<int> sentencesPerVoice;
    int firstSentence = 0;
    std::uint64_t seed = 0;
    std::vector<Line> lines;
};

// The remote side of a call: the voices take turns of one or two sentences
// with pauses of 0.4 to 1.2 s, over a steady noise floor near -70 dBFS. In a
// long call each voice goes through all the sentences in turn, and the owner
// speaks 1.5 to 6 s between two turns, so it lasts 4 to 10 minutes.
Samples render(Call& call, const std::map<int, std::vector<Samples>>& spoken) {
    SplitMix64 random(call.seed);
    call.lines.clear();
    const size_t n = call.voices.size();
    std::vector<int> left = call.sentencesPerVoice;
    std::vector<int> next(n, 0);
    Samples out(size_t(kRate), 0.0f);
    size_t previous = n;
    while (std::accumulate(left.begin(), left.end(), 0) > 0) {
        std::vector<size_t> choices;
        for (size_t v = 0; v < n; ++v)
            if (left[v] > 0 && (v != previous || n == 1)) choices.push_back(v);
        if (choices.empty())
            for (size_t v = 0; v < n; ++v)
                if (left[v] > 0) choices.push_back(v);
        const size_t v = choices[size_t(random.below(std::max<std::uint64_t>(2, choices.size()))) % choices.size()];
        const int count = std::min(left[v], 1 + int(random.below(2)));
        if (isLong(call.kind) && out.size() > size_t(kRate))
            out.insert(out.end(), size_t(kRate * (1.5 + 4.5 * double(random.below(1000)) / 1000.0)), 0.0f);
        for (int k = 0; k < count; ++k) {
            const int sentence = isLong(call.kind) ? (call.firstSentence + 7 * int(v) + next[v]++) % kSentenceCount
                                                   : (call.firstSentence + next[v]++ * int(n + 1) + int(v)) % kSentenceCount;
            const Samples& s = spoken.at(call.voices[v])[size_t(sentence)];
            Line line{call.voices[v], double(out.size()) / kRate, 0};
            out.insert(out.end(), s.begin(), s.end());
            line.end = double(out.size()) / kRate;
            call.lines.push_back(line);
            out.insert(out.end(), size_t(kRate * (0.4 + 0.8 * double(random.below(1000)) / 1000.0)), 0.0f);
        }
        left[v] -= count;
        previous = v;
    }
    out.insert(out.end(), size_t(kRate), 0.0f);
    SplitMix64 noise(call.seed ^ 0x5eed);
    const float level = std::pow(10.0f, -70.0f / 20.0f) * std::sqrt(3.0f);
    for (float& s : out) s += level * (2.0f * float(noise.below(1u << 24)) / float(1u << 24) - 1.0f);
    return out;
}

// Groups of distinct people from the pool.
std::vector<std::vector<int>> groups(const std::vector<int>& pool, int size, int count, std::uint64_t seed) {
    SplitMix64 random(seed);
    std::vector<std::vector<int>> out;
    for (int attempt = 0; int(out.size()) < count && attempt < 1000; ++attempt) {
        std::vector<int> shuffled = pool;
        random.shuffle(shuffled);
        for (size_t i = 0; i + size_t(size) <= shuffled.size() && int(out.size()) < count; i += size_t(size)) {
            std::vector<int> group(shuffled.begin() + long(i), shuffled.begin() + long(i) + size);
            std::set<QString> people;
            for (const int v : group) people.insert(speakerOf(v));
            if (int(people.size()) == size) out.push_back(std::move(group));
        }
    }
    return out;
}

std::vector<Call> makeCalls(const QString& family, const std::vector<int>& pool, std::uint64_t seed) {
    std::vector<Call> calls;
    int first = 0;
    const auto add = [&](Kind kind, const std::vector<int>& voices, const std::vector<int>& counts) {
        // Two calls of each group, on other sentences, for the matcher.
        for (int copy = 0; copy < 2; ++copy) {
            calls.push_back({family, kind, voices, counts, first, seed + std::uint64_t(first), {}});
            first += 7;
        }
    };
    for (const int v : pool) add(Kind::one, {v}, {6});
    for (const auto& g : groups(pool, 2, 6, seed + 2)) add(Kind::two, g, {5, 5});
    for (const auto& g : groups(pool, 3, 6, seed + 3)) add(Kind::three, g, {5, 5, 5});
    // Long speakers of 25-30 s beside short ones of 8-12 s.
    for (const auto& g : groups(pool, 2, 3, seed + 4)) add(Kind::shortPair, g, {7, 3});
    for (const auto& g : groups(pool, 3, 3, seed + 5)) add(Kind::shortThree, g, {7, 3, 3});
    // Calls of 4 to 10 minutes, where one voice's windows drift further.
    for (const auto& g : groups(pool, 2, 2, seed + 6)) add(Kind::longTwo, g, {24, 20});
    for (const auto& g : groups(pool, 3, 2, seed + 7)) add(Kind::longThree, g, {26, 22, 22});
    // And with a third voice of 10 to 15 s, to tell its short cluster from one a long voice left.
    for (const auto& g : groups(pool, 3, 4, seed + 8)) add(Kind::longShort, g, {24, 20, 3});
    return calls;
}

// One diarizer result per call and clustering threshold, made once, by a few workers.
using Results = std::vector<std::vector<Diarization>>;  // [call][threshold]

Results diarizeAll(std::vector<Call>& calls, const std::map<int, std::vector<Samples>>& spoken,
                   const std::vector<float>& thresholds) {
    Results results(calls.size(), std::vector<Diarization>(thresholds.size()));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t c = next++; c < calls.size(); c = next++) {
            const std::vector<VoiceFeatures::Frame> frames = VoiceFeatures::frames(render(calls[c], spoken));
            for (size_t t = 0; t < thresholds.size(); ++t) {
                DiarizerConfig config = CallPipeline::systemDiarizerConfig();
                config.clusteringThreshold = thresholds[t];
                results[c][t] = OfflineDiarizer(config).process(frames);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) workers.emplace_back(work);
    for (std::thread& w : workers) w.join();
    return results;
}

struct Outcome {
    double error = 0;
    int speakers = 0;
    // Each voice of the call to its voice print: the labelled voice that covers most of its speech.
    std::map<int, std::vector<float>> prints;
    // Voices whose speech is mostly under two or more labels' of their own.
    int splitVoices = 0;
    std::vector<int> splitIds;
    // The print cosine of each two labelled voices, and whether both are mostly one voice.
    std::vector<std::pair<bool, float>> labelPairs;
    std::vector<std::pair<bool, float>> labelLinks;  // the nearest two segments' distance
    std::vector<std::pair<bool, double>> labelGains;  // their pooled frames' split gain
};

// The call's voice that most of these spans belong to; -1 for none.
int mainVoice(const Call& call, const std::vector<std::array<double, 2>>& spans) {
    std::map<int, double> overlap;
    for (const auto& span : spans)
        for (const Line& line : call.lines)
            overlap[line.voice] += std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
    int best = -1;
    double most = 0;
    for (const auto& [voice, seconds] : overlap)
        if (seconds > most) most = seconds, best = voice;
    return best;
}

struct Setting {
    size_t threshold = 0;  // index into the thresholds
    float merge = 0;
    CallPipeline::Nearest nearest = CallPipeline::systemShortNearest;
    double sameVoiceGain = CallPipeline::systemSameVoiceGain;
    CallPipeline::SameClasses sameClasses = CallPipeline::systemSameClasses;
};

// `foldShort` false: short speakers are set aside whatever their distance, as
// before they could be kept; their speech then takes the fallback label.
Outcome outcome(const Call& call, const Diarization& result, const Setting& setting, bool foldShort = true) {
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
        result, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
        setting.merge, setting.sameVoiceGain, setting.sameClasses, setting.nearest);
    Outcome out;
    std::map<QString, QString> folded;
    for (const auto& s : d.shortSpeakers)
        if (!foldShort) folded[s.id] = QString();
        else if (s.folded) folded[s.id] = *s.nearest;
    // As the assigner answers: a segment's speaker after merging and folding, else the fallback.
    std::vector<DiarizationScore::Span> reference, hypothesis;
    for (const Line& line : call.lines) reference.push_back({line.start, line.end, QString::number(line.voice)});
    const QString fallback = QStringLiteral("Remote 1");
    for (const DiarizedSegment& s : result.segments) {
        QString id = d.merged.count(s.speakerId) ? d.merged.at(s.speakerId) : s.speakerId;
        if (folded.count(id)) id = folded.at(id);
        const auto label = d.labels.find(id);
        hypothesis.push_back({s.start, s.end, label == d.labels.end() ? fallback : label->second});
    }
    out.error = DiarizationScore::score(reference, hypothesis).rate();
    out.speakers = int(d.labels.size());
    std::map<QString, std::vector<std::array<double, 2>>> spansOfLabel;
    for (const auto& span : hypothesis) spansOfLabel[span.speaker].push_back({span.start, span.end});
    std::map<int, int> labelsOfVoice;
    for (const auto& [label, spans] : spansOfLabel)
        if (const int voice = mainVoice(call, spans); voice >= 0) ++labelsOfVoice[voice];
    for (const auto& [voice, labels] : labelsOfVoice)
        if (labels > 1) ++out.splitVoices, out.splitIds.push_back(voice);
    const auto rootOf = [&](const QString& id) { return d.merged.count(id) ? d.merged.at(id) : id; };
    for (size_t a = 0; a < d.voices.size(); ++a)
        for (size_t b = a + 1; b < d.voices.size(); ++b) {
            out.labelPairs.emplace_back(mainVoice(call, d.voices[a].spans) == mainVoice(call, d.voices[b].spans),
                                        VoicePrints::cosine(d.voices[a].embedding, d.voices[b].embedding));
            QString ia, ib;
            for (const auto& [id, label] : d.labels) {
                if (label == d.voices[a].label) ia = id;
                if (label == d.voices[b].label) ib = id;
            }
            float link = std::numeric_limits<float>::infinity();
            for (const DiarizedSegment& x : result.segments)
                if (rootOf(x.speakerId) == ia)
                    for (const DiarizedSegment& y : result.segments)
                        if (rootOf(y.speakerId) == ib) link = std::min(link, OfflineDiarizer::unitDistance(x.embedding, y.embedding));
            out.labelLinks.emplace_back(out.labelPairs.back().first, link);
            FrameGaussian fa, fb;
            for (const auto& [raw, frames] : result.voicedFrames) {
                if (rootOf(raw) == ia) fa += frames;
                if (rootOf(raw) == ib) fb += frames;
            }
            out.labelGains.emplace_back(out.labelPairs.back().first, FrameGaussian::splitGain(fa, fb));
        }
    // A print that is the best of two voices holds both: it is no voice's print.
    std::map<int, size_t> owner;
    std::map<size_t, int> claims;
    for (const int voice : call.voices) {
        double best = 0;
        for (size_t k = 0; k < d.voices.size(); ++k) {
            double overlap = 0;
            for (const Line& line : call.lines) {
                if (line.voice != voice) continue;
                for (const auto& span : d.voices[k].spans)
                    overlap += std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
            }
            if (overlap > best) best = overlap, owner[voice] = k;
        }
        if (owner.count(voice)) ++claims[owner[voice]];
    }
    for (const auto& [voice, k] : owner)
        if (claims[k] == 1) out.prints[voice] = d.voices[k].embedding;
    return out;
}

double mean(const std::vector<double>& v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Errors by kind over a set of calls.
std::map<Kind, std::vector<double>> errors(const std::vector<Call>& calls, const Results& results,
                                           const std::vector<size_t>& which, const Setting& s, bool foldShort = true) {
    std::map<Kind, std::vector<double>> out;
    for (const size_t c : which)
        out[calls[c].kind].push_back(outcome(calls[c], results[c][s.threshold], s, foldShort).error);
    return out;
}

// The voices split, each with its family and kind of call.
QStringList splitNames(const std::vector<Call>& calls, const Results& results, const std::vector<size_t>& which,
                       const Setting& s) {
    QStringList names;
    for (const size_t c : which)
        for (const int v : outcome(calls[c], results[c][s.threshold], s).splitIds)
            names << QStringLiteral("%1 (%2, %3)").arg(QString::fromUtf8(kVoices[v].name), calls[c].family,
                                                       QString::fromUtf8(kindName(calls[c].kind)));
    return names;
}

// Voices split between two labels over a set of calls.
int splitVoices(const std::vector<Call>& calls, const Results& results, const std::vector<size_t>& which, const Setting& s) {
    int split = 0;
    for (const size_t c : which) split += outcome(calls[c], results[c][s.threshold], s).splitVoices;
    return split;
}

// A family's score: its 1-, 2- and 3-voice calls and its long calls of 2 and 3 voices weigh the same.
double familyScore(const std::map<Kind, std::vector<double>>& byKind) {
    std::vector<double> means;
    for (const Kind k : {Kind::one, Kind::two, Kind::three, Kind::longTwo, Kind::longThree})
        if (byKind.count(k)) means.push_back(mean(byKind.at(k)));
    return mean(means);
}

// Matching within one family: a gallery of each person's prints from the
// one-voice calls, queries from the calls of two and three voices.
struct Matching {
    int queries = 0, top1 = 0, confident = 0, wrongConfident = 0;
    std::vector<float> same, different;  // print cosines across calls
};

Matching matching(const std::vector<Call>& calls, const Results& results, const std::vector<size_t>& which,
                  const Setting& s) {
    VoiceGallery gallery;
    std::vector<std::pair<int, std::vector<float>>> queries;
    std::vector<std::map<int, std::vector<float>>> all;
    for (const size_t c : which) {
        const Call& call = calls[c];
        if (call.kind != Kind::one && call.kind != Kind::two && call.kind != Kind::three) continue;
        const Outcome o = outcome(call, results[c][s.threshold], s);
        all.push_back(o.prints);
        for (const auto& [voice, print] : o.prints) {
            if (call.kind == Kind::one) {
                VoiceGallery::Sample sample;
                sample.embedding = print;
                sample.call = QStringLiteral("call-%1").arg(c);
                sample.label = QStringLiteral("Remote 1");
                gallery.enroll(sample, speakerOf(voice));
            } else {
                queries.emplace_back(voice, print);
            }
        }
    }
    Matching m;
    for (const auto& [voice, print] : queries) {
        ++m.queries;
        const VoiceMemory::Match match = VoiceMemory::match(print, gallery, {});
        if (!match.candidates.empty() && match.candidates.front().person == speakerOf(voice)) {
            ++m.top1;
            if (match.confident) ++m.confident;
        } else if (match.confident) {
            ++m.wrongConfident;
        }
    }
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b)
            for (const auto& [va, pa] : all[a])
                for (const auto& [vb, pb] : all[b]) {
                    const bool samePerson = speakerOf(va) == speakerOf(vb);
                    (samePerson ? m.same : m.different).push_back(VoicePrints::cosine(pa, pb));
                }
    return m;
}

// The value whose neighbourhood in its grid (one step either way) scores
// best, so that a pick sits inside a good region rather than on its edge.
template <typename At>
size_t pickInside(size_t count, const At& at) {
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = at(i);
    size_t pick = 0;
    double best = 1e9;
    for (size_t i = 0; i < count; ++i) {
        double sum = 0;
        int n = 0;
        for (size_t j = i > 0 ? i - 1 : 0; j <= std::min(count - 1, i + 1); ++j) sum += values[j], ++n;
        const double value = sum / n + values[i];
        if (value < best - 1e-9) best = value, pick = i;
    }
    return pick;
}

// The middle of the longest run of values at the least score: where a
// setting changes nothing over a stretch, the pick keeps clear of both ends.
template <typename At>
size_t pickMiddle(size_t count, const At& at) {
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = at(i);
    const double least = *std::min_element(values.begin(), values.end());
    size_t bestFrom = 0, bestLength = 0;
    for (size_t i = 0; i < count;) {
        if (values[i] > least + 1e-9) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < count && values[j] <= least + 1e-9) ++j;
        if (j - i > bestLength) bestFrom = i, bestLength = j - i;
        i = j;
    }
    return bestFrom + (bestLength - 1) / 2;
}

// The clustering threshold picked without merging, then at that threshold
// the merge distance (0, no merging, where merging adds nothing).
template <typename Score>
std::pair<size_t, size_t> pickSetting(size_t thresholds, size_t merges, const Score& score) {
    const size_t t = pickInside(thresholds, [&](size_t i) { return score(i, 0); });
    const size_t m = pickInside(merges, [&](size_t i) { return score(t, i); });
    return {t, m};
}

// Short clusters of a call beside its kept speakers: the distance to the
// nearest kept one, and whether that one is mostly the same voice.
struct ShortCluster {
    float distance = 0;
    bool sameVoice = false;
    float link = 0;  // the nearest two segments of the short and the kept cluster
    bool longCall = false;
};

std::vector<ShortCluster> shortClusters(const Call& call, const Diarization& result, const Setting& setting) {
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    // Every short cluster against the long ones by the diarizer's distance.
    const auto d = CallPipeline::channelSpeakers(result, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"),
                                                 false, CallPipeline::systemMinClusterSeconds, setting.merge,
                                                 setting.sameVoiceGain, setting.sameClasses, CallPipeline::Nearest::centroids);
    const auto voiceOf = [&](const QString& id) {
        std::map<int, double> overlap;
        for (const DiarizedSegment& s : result.segments) {
            const QString root = d.merged.count(s.speakerId) ? d.merged.at(s.speakerId) : s.speakerId;
            if (root != id) continue;
            for (const Line& line : call.lines)
                overlap[line.voice] += std::max(0.0, std::min(double(s.end), line.end) - std::max(double(s.start), line.start));
        }
        int best = -1;
        double most = 0;
        for (const auto& [voice, seconds] : overlap)
            if (seconds > most) most = seconds, best = voice;
        return best < 0 ? QString() : speakerOf(best);
    };
    const auto rootOf = [&](const QString& id) { return d.merged.count(id) ? d.merged.at(id) : id; };
    std::vector<ShortCluster> out;
    for (const auto& s : d.shortSpeakers) {
        if (!s.nearest) continue;
        float link = std::numeric_limits<float>::infinity();
        for (const DiarizedSegment& a : result.segments) {
            if (rootOf(a.speakerId) != s.id) continue;
            for (const DiarizedSegment& b : result.segments)
                if (rootOf(b.speakerId) == *s.nearest) link = std::min(link, OfflineDiarizer::unitDistance(a.embedding, b.embedding));
        }
        out.push_back({s.distance, voiceOf(s.id) == voiceOf(*s.nearest), link, isLong(call.kind)});
    }
    return out;
}


}  // namespace

// The calls of recorded human speech and the calls whose voices say their
// scripts over and over, at the settings in use.
void recordedAndRounds(const QDir& cache) {
    std::printf("\nmaking the calls of recorded speech and the calls in rounds\n");
    std::fflush(stdout);
    std::vector<RecordedCalls::Call> recorded = RecordedCalls::plan(false), recordedKept = RecordedCalls::plan(true);
    RecordedCalls::make(recorded, cache, kWorkers);
    RecordedCalls::print(RecordedCalls::read(recorded, {}), "\nrecorded speech, calibration set, settings in use");
    std::fflush(stdout);
    RecordedCalls::make(recordedKept, cache, kWorkers);
    RecordedCalls::print(RecordedCalls::read(recordedKept, {}), "\nrecorded speech, set kept out, settings in use");
    std::fflush(stdout);
    std::vector<CrossCalls::Call> rounds = CrossCalls::roundsPlan(0), roundsKept = CrossCalls::roundsPlan(1);
    CrossCalls::make(rounds, cache, kWorkers);
    CrossCalls::make(roundsKept, cache, kWorkers);
    std::printf("\n");
    for (const auto* set : {&rounds, &roundsKept}) {
        const auto [split, repeating] = CrossCalls::splitVoices(*set, {});
        std::printf("calls in rounds, %s: %d voices split\n", set == &rounds ? "calibration set" : "set kept out", split);
    }
    CrossCalls::report(rounds, {}, "calls in rounds, calibration set, settings in use");
    CrossCalls::report(roundsKept, {}, "calls in rounds, set kept out, settings in use");
}

void sentenceCalls(const QDir& cache) {
    for (const bool keptOut : {false, true}) {
        const char* set = keptOut ? "set kept out" : "calibration set";
        std::printf("\nmaking the sentence calls, %s\n", set);
        std::fflush(stdout);
        std::vector<std::vector<RecordedCalls::Call>> byApp = RecordedCalls::throughApps(RecordedCalls::sentencePlan(keptOut));
        std::vector<RecordedCalls::Reading::LongPair> longPairs;
        for (auto& calls : byApp) {
            RecordedCalls::make(calls, cache, kWorkers);
            const RecordedCalls::Reading r = RecordedCalls::read(calls, {});
            const QString title =
                QStringLiteral("\nsentences, %1, %2, settings in use").arg(QString::fromUtf8(set), RecordedCalls::appName(calls));
            RecordedCalls::print(r, qPrintable(title));
            longPairs.insert(longPairs.end(), r.longPairs.begin(), r.longPairs.end());
            // Which of the joins after the clustering sets two people under one label.
            std::printf("  joins: labels right, split, joined:");
            for (int variant = 0; variant < 6; ++variant) {
                CrossCalls::Setting s;
                if (variant == 1 || variant == 3) s.sameVoiceGain = 0;
                if (variant == 2 || variant == 3) s.sameClasses = {};
                if (variant == 4) s.merge = 0;
                if (variant == 5) s.nearest = CallPipeline::Nearest::centroids;
                const RecordedCalls::Reading v = RecordedCalls::read(calls, s);
                const char* names[] = {"in use",  "no frames' join",   "no class join",
                                       "neither", "no centroid merge", "short speakers to the nearest by centroids"};
                std::printf(" %s %d %d %d;", names[variant], v.labelsRight, v.split, v.joined);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        RecordedCalls::printLongPairs(longPairs, set);
        for (const auto band : {VoiceClassStats::Band::whole, VoiceClassStats::Band::telephone})
            RecordedCalls::identify(byApp, {}, set, band);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir cache(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
    if (!cache.exists() && !QDir().mkpath(cache.path())) return 1;
    // The recorded calibration set alone, with the sweep of the short
    // speakers' fold class by class.
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--recorded-calibration")) {
        std::vector<RecordedCalls::Call> recorded = RecordedCalls::plan(false);
        RecordedCalls::make(recorded, cache, kWorkers);
        RecordedCalls::print(RecordedCalls::read(recorded, {}), "\nrecorded speech, calibration set, settings in use");
        std::printf("\nshort speakers folded into the nearest kept voice: labels right, split, joined, short kept\n");
        for (const CallPipeline::Nearest nearest : {CallPipeline::Nearest::classes, CallPipeline::Nearest::centroids}) {
            CrossCalls::Setting s;
            s.nearest = nearest;
            const RecordedCalls::Reading r = RecordedCalls::read(recorded, s);
            std::printf("  %-26s | %2d %2d %2d %d\n", nearest == CallPipeline::Nearest::classes ? "by classes" : "by centroids",
                        r.labelsRight, r.split, r.joined, r.shortKept);
        }
        return 0;
    }
    // People heard under two labels of one call, against the gallery of
    // the set's other calls, and the proposals per label: the recorded sets
    // and the cross-call sets ("recorded" after the dump's file: those alone).
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--split-voices")) {
        const QString dump = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
        for (const bool keptOut : {false, true}) {
            std::vector<RecordedCalls::Call> recorded = RecordedCalls::plan(keptOut);
            RecordedCalls::make(recorded, cache, kWorkers);
            std::vector<SplitVoices::Heard> heard;
            for (const RecordedCalls::Call& call : recorded)
                heard.push_back({call.index, &call.heard.raw, &call.heard.made});
            SplitVoices::report(heard, keptOut ? "recorded, set kept out" : "recorded, calibration set", dump);
        }
        for (const std::uint64_t seed : {0, 1}) {
            if (argc > 4 && QString::fromLocal8Bit(argv[4]) == QLatin1String("recorded")) break;
            std::vector<CrossCalls::Call> cross = CrossCalls::plan(seed);
            CrossCalls::make(cross, cache, kWorkers);
            std::vector<SplitVoices::Heard> heard;
            for (const CrossCalls::Call& call : cross) heard.push_back({call.index, &call.raw, &call.made});
            SplitVoices::report(heard, seed == 0 ? "cross-call, calibration set" : "cross-call, set kept out", dump);
        }
        return 0;
    }
    // The sentence calls of the prompt voices, through every calling
    // application, and their voices known again across applications.
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--sentences")) {
        sentenceCalls(cache);
        return 0;
    }
    // Only the calls of recorded speech and in rounds: a quick look; with
    // "--sets", the cross-call sets too, at the settings in use.
    if (argc > 2 && (QString::fromLocal8Bit(argv[2]) == QLatin1String("--recorded") ||
                     QString::fromLocal8Bit(argv[2]) == QLatin1String("--sets"))) {
        recordedAndRounds(cache);
        if (QString::fromLocal8Bit(argv[2]) == QLatin1String("--sets")) {
            std::vector<CrossCalls::Call> cross = CrossCalls::plan(0), kept = CrossCalls::plan(1);
            CrossCalls::make(cross, cache, kWorkers);
            CrossCalls::make(kept, cache, kWorkers);
            CrossCalls::report(cross, {}, "cross-call calibration set, settings in use");
            CrossCalls::report(kept, {}, "cross-call set kept out, settings in use");
        }
        return 0;
    }

    std::map<int, std::vector<Samples>> spoken;
    std::map<QString, std::vector<int>> pools;
    QStringList families;
    for (int v = 0; v < kVoiceCount; ++v) {
        std::vector<Samples> sentences = synthesise(kVoices[v], cache);
        if (sentences.empty()) {
            std::printf("left out (synthesiser or voice missing): %s\n", kVoices[v].name);
            continue;
        }
        spoken[v] = std::move(sentences);
        const QString family = QString::fromUtf8(kVoices[v].family);
        if (!families.contains(family)) families << family;
        pools[family].push_back(v);
    }
    std::vector<Call> calls;
    std::map<QString, std::vector<size_t>> ofFamily;
    std::uint64_t seed = 1000;
    for (const QString& family : families) {
        std::set<QString> people;
        for (const int v : pools[family]) people.insert(speakerOf(v));
        std::printf("%s: %zu voices of %zu people\n", qPrintable(family), pools[family].size(), people.size());
        for (Call& call : makeCalls(family, pools[family], seed)) {
            ofFamily[family].push_back(calls.size());
            calls.push_back(std::move(call));
        }
        seed += 1000;
    }
    std::vector<size_t> everyCall(calls.size());
    std::iota(everyCall.begin(), everyCall.end(), 0);

    std::vector<float> thresholds, merges{0.0f};
    for (int k = 5; k <= 29; ++k) thresholds.push_back(0.01f * float(k));
    for (int k = 5; k <= 29; ++k) merges.push_back(0.01f * float(k));
    std::vector<double> gains{0.0};
    for (int k = 10; k <= 40; ++k) gains.push_back(0.1 * k);
    std::printf("%zu calls, each diarized at %zu clustering thresholds\n", calls.size(), thresholds.size());
    std::fflush(stdout);
    const Results results = diarizeAll(calls, spoken, thresholds);
    // Each family's score at every pair, once.
    std::map<QString, std::map<std::pair<size_t, size_t>, double>> scores;
    for (const QString& family : families)
        for (size_t t = 0; t < thresholds.size(); ++t)
            for (size_t m = 0; m < merges.size(); ++m)
                scores[family][{t, m}] = familyScore(errors(calls, results, ofFamily[family], {t, merges[m]}));
    // And at a threshold and merge distance, at every same-voice gain, once:
    // the error over every call of the family, since the gain judges the
    // clusters beside short speakers as much as those of long calls.
    std::map<QString, std::map<std::tuple<size_t, size_t, size_t>, double>> gainScores;
    const auto gainScore = [&](const QString& family, size_t t, size_t m, size_t g) {
        const auto key = std::make_tuple(t, m, g);
        if (!gainScores[family].count(key)) {
            Setting s{t, merges[m]};
            s.sameVoiceGain = gains[g];
            std::vector<double> all;
            for (const auto& [kind, v] : errors(calls, results, ofFamily[family], s)) all.insert(all.end(), v.begin(), v.end());
            gainScores[family][key] = mean(all);
        }
        return gainScores[family][key];
    };
    // The threshold and merge distance at the gain in use, then the gain in
    // the middle of its best stretch: a family whose voices one cluster each
    // leaves the gain free, and the pick should not sit where that ends.
    const auto pickOn = [&](const QStringList& on) {
        const auto [t, m] = pickSetting(thresholds.size(), merges.size(), [&](size_t t, size_t m) {
            double sum = 0;
            for (const QString& family : on) sum += scores[family][{t, m}];
            return sum / double(on.size());
        });
        const size_t g = pickMiddle(gains.size(), [&](size_t g) {
            double sum = 0;
            for (const QString& family : on) sum += gainScore(family, t, m, g);
            return sum / double(on.size());
        });
        Setting s{t, merges[m]};
        s.sameVoiceGain = gains[g];
        return s;
    };

    // The error by clustering threshold, without merging by distance, per family and kind.
    std::printf("\nmean diarization error (%%) by clustering threshold, no merging by distance\nthreshold");
    for (const QString& family : families) std::printf(" | %-17s", qPrintable(family + QStringLiteral(" 1/2/3")));
    std::printf("\n");
    for (size_t t = 0; t < thresholds.size(); ++t) {
        std::printf("   %5.2f ", double(thresholds[t]));
        for (const QString& family : families) {
            const auto byKind = errors(calls, results, ofFamily[family], {t, 0.0f});
            std::printf(" | %5.1f %5.1f %5.1f", 100 * mean(byKind.at(Kind::one)), 100 * mean(byKind.at(Kind::two)),
                        100 * mean(byKind.at(Kind::three)));
        }
        std::printf("\n");
    }

    const auto describe = [&](const QString& family, const Setting& s) {
        const auto byKind = errors(calls, results, ofFamily[family], s);
        const Matching match = matching(calls, results, ofFamily[family], s);
        QString line = QStringLiteral("%1").arg(family, -9);
        for (const Kind k : {Kind::one, Kind::two, Kind::three, Kind::longTwo, Kind::longThree}) {
            const auto& v = byKind.count(k) ? byKind.at(k) : std::vector<double>{};
            line += QStringLiteral(" | %1 %2").arg(100 * mean(v), 5, 'f', 1).arg(100 * worst(v), 5, 'f', 1);
        }
        line += QStringLiteral(" | %1").arg(splitVoices(calls, results, ofFamily[family], s), 5);
        line += QStringLiteral(" | %1 of %2 first, %3 confident, %4 wrong confident")
                    .arg(match.top1)
                    .arg(match.queries)
                    .arg(match.confident)
                    .arg(match.wrongConfident);
        return line;
    };
    const char* header = "family    |  1 voice    |  2 voices   |  3 voices   | long, 2     | long, 3     | split | matcher (voices of 2-3 voice calls against the one-voice calls)\n"
                         "          |  mean worst |  mean worst |  mean worst |  mean worst |  mean worst | voices|\n";

    std::printf("\nLeave one family out: clustering threshold, merge distance and same-voice gain picked on the other "
                "families, diarization error (%%) on the family left out\n%s", header);
    for (const QString& family : families) {
        QStringList rest = families;
        rest.removeAll(family);
        const Setting s = pickOn(rest);
        std::printf("%s   (picked on %s: threshold %.2f, merge %.2f, same-voice gain %.1f)\n", qPrintable(describe(family, s)),
                    qPrintable(rest.join(QStringLiteral("+"))), double(thresholds[s.threshold]), double(s.merge), s.sameVoiceGain);
        if (const QStringList which = splitNames(calls, results, ofFamily[family], s); !which.isEmpty())
            std::printf("  split: %s\n", qPrintable(which.join(QStringLiteral("; "))));
    }

    const Setting picked = pickOn(families);
    const size_t pickT = picked.threshold;
    std::printf("\nPicked on all families: clustering threshold %.2f, merge distance %.2f (cosine %.3f), same-voice gain %.1f\n%s",
                double(thresholds[pickT]), double(picked.merge), double(VoicePrints::cosineForUnitDistance(picked.merge)),
                picked.sameVoiceGain, header);
    for (const QString& family : families) std::printf("%s\n", qPrintable(describe(family, picked)));

    const float inUseT = CallPipeline::systemDiarizerConfig().clusteringThreshold;
    const auto inUseIndex = size_t(std::min_element(thresholds.begin(), thresholds.end(), [&](float a, float b) {
                                       return std::fabs(a - inUseT) < std::fabs(b - inUseT);
                                   }) - thresholds.begin());
    const Setting inUse{inUseIndex, CallPipeline::systemMergeDistance};
    std::printf("\nIn use: clustering threshold %.2f, merge distance %.2f, same-voice gain %.1f\n%s",
                double(thresholds[inUseIndex]), double(inUse.merge), inUse.sameVoiceGain, header);
    for (const QString& family : families) std::printf("%s\n", qPrintable(describe(family, inUse)));
    {
        std::vector<double> heldOut;
        for (const QString& family : families) {
            QStringList rest = families;
            rest.removeAll(family);
            for (const auto& [kind, v] : errors(calls, results, ofFamily[family], pickOn(rest))) heldOut.insert(heldOut.end(), v.begin(), v.end());
        }
        std::printf("held-out error over every call of every family: mean %.2f %%\n", 100 * mean(heldOut));
        std::map<Kind, int> splitByKind;
        for (const size_t c : everyCall)
            splitByKind[calls[c].kind] += outcome(calls[c], results[c][inUse.threshold], inUse).splitVoices;
        std::printf("voices split in use, by kind of call:");
        for (const Kind k : kKinds) std::printf(" %s %d;", kindName(k), splitByKind[k]);
        std::printf("\n");
        if (const QStringList which = splitNames(calls, results, everyCall, inUse); !which.isEmpty())
            std::printf("  split: %s\n", qPrintable(which.join(QStringLiteral("; "))));
    }

    // Clusters joined by their frames: the error and the voices split at
    // each same-voice gain, the rest as in use.
    std::printf("\nmean diarization error (%%) and voices split by same-voice gain (0: not joined by frames), the rest in use\n"
                "gain");
    for (const QString& family : families)
        std::printf(" | %-33s", qPrintable(family + QStringLiteral(" 1/2/3/long 2/long 3, split")));
    std::printf(" | all calls\n");
    for (const double gain : gains) {
        Setting s = inUse;
        s.sameVoiceGain = gain;
        std::printf("%3.1f%s", gain, std::fabs(gain - inUse.sameVoiceGain) < 1e-9 ? "*" : " ");
        std::vector<double> all;
        for (const QString& family : families) {
            const auto byKind = errors(calls, results, ofFamily[family], s);
            std::printf(" |");
            for (const Kind k : {Kind::one, Kind::two, Kind::three, Kind::longTwo, Kind::longThree})
                std::printf(" %4.1f", 100 * mean(byKind.count(k) ? byKind.at(k) : std::vector<double>{}));
            for (const auto& [kind, v] : byKind) all.insert(all.end(), v.begin(), v.end());
            std::printf(" %5d   ", splitVoices(calls, results, ofFamily[family], s));
        }
        std::printf(" | %5.2f\n", 100 * mean(all));
    }

    // The class distance of two raw clusters of one call: one voice's against
    // two people's, by the shorter one's seconds.
    {
        std::map<int, std::vector<float>> one, two;
        std::vector<std::tuple<float, float, float, QString, QString>> closest;  // distance, shorter, longer, voices
        for (const size_t c : everyCall) {
            const Diarization& r = results[c][inUse.threshold];
            std::map<QString, double> seconds;
            std::map<QString, std::vector<std::array<double, 2>>> spans;
            for (const DiarizedSegment& x : r.segments) {
                seconds[x.speakerId] += x.end - x.start;
                spans[x.speakerId].push_back({double(x.start), double(x.end)});
            }
            for (auto a = r.voiceClasses.begin(); a != r.voiceClasses.end(); ++a)
                for (auto b = std::next(a); b != r.voiceClasses.end(); ++b) {
                    const double distance = VoiceClassStats::distance(a->second, b->second);
                    if (std::isnan(distance)) continue;
                    const int va = mainVoice(calls[c], spans[a->first]), vb = mainVoice(calls[c], spans[b->first]);
                    const double shorter = std::min(seconds[a->first], seconds[b->first]);
                    const int bin = shorter >= 15 ? 2 : shorter >= 5 ? 1 : 0;
                    const bool same = va >= 0 && vb >= 0 && speakerOf(va) == speakerOf(vb);
                    (same ? one : two)[bin].push_back(float(distance));
                    if (!same && va >= 0 && vb >= 0)
                        closest.emplace_back(float(distance), float(shorter), float(std::max(seconds[a->first], seconds[b->first])),
                                             QString::fromUtf8(kVoices[va].name), QString::fromUtf8(kVoices[vb].name));
                }
        }
        const char* bins[] = {"under 5 s", "5 to 15 s", "15 s or more"};
        for (int b = 0; b < 3; ++b)
            std::printf("class distance of raw clusters, the shorter %s: one voice n=%zu p50 %.2f p95 %.2f max %.2f; "
                        "two people n=%zu min %.2f p1 %.2f p5 %.2f\n",
                        bins[b], one[b].size(), percentile(one[b], 0.5), percentile(one[b], 0.95), percentile(one[b], 1.0),
                        two[b].size(), percentile(two[b], 0.0), percentile(two[b], 0.01), percentile(two[b], 0.05));
        std::sort(closest.begin(), closest.end());
        for (size_t i = 0; i < closest.size() && i < 12; ++i)
            std::printf("  two people at %.2f: %s / %s (%.0f s, %.0f s)\n", double(std::get<0>(closest[i])),
                        qPrintable(std::get<3>(closest[i])), qPrintable(std::get<4>(closest[i])), double(std::get<1>(closest[i])),
                        double(std::get<2>(closest[i])));
    }

    // The frames of two labels of one call, nothing joined by frames: one
    // voice split in two against two people.
    {
        Setting apart = inUse;
        apart.sameVoiceGain = 0;
        apart.sameClasses = {};
        std::vector<float> splitGains, otherGains;
        for (const size_t c : everyCall)
            for (const auto& [same, gain] : outcome(calls[c], results[c][inUse.threshold], apart).labelGains)
                if (std::isfinite(gain)) (same ? splitGains : otherGains).push_back(float(gain));
        std::printf("split gain of two labels of one call, not joined by frames: one voice split p50 %.2f max %.2f (%zu); "
                    "two people min %.2f p1 %.2f p5 %.2f (%zu)\n",
                    percentile(splitGains, 0.5), percentile(splitGains, 1.0), splitGains.size(), percentile(otherGains, 0.0),
                    percentile(otherGains, 0.01), percentile(otherGains, 0.05), otherGains.size());
    }

    // Labelled voices of one call at the setting in use: those that are one
    // voice split in two, against those of two people.
    std::vector<float> splitPairs, otherPairs, splitLinks, otherLinks;
    for (const size_t c : everyCall) {
        const Outcome o = outcome(calls[c], results[c][inUse.threshold], inUse);
        for (const auto& [same, cosine] : o.labelPairs) (same ? splitPairs : otherPairs).push_back(cosine);
        for (const auto& [same, link] : o.labelLinks) (same ? splitLinks : otherLinks).push_back(link);
    }
    std::printf("labelled voices' nearest segments: split p50 %.3f max %.3f min %.3f; two people p1 %.3f p5 %.3f min %.3f\n",
                percentile(splitLinks, 0.5), percentile(splitLinks, 1.0), percentile(splitLinks, 0.0), percentile(otherLinks, 0.01),
                percentile(otherLinks, 0.05), percentile(otherLinks, 0.0));
    const auto atLeast = [](const std::vector<float>& v, float at) {
        return long(std::count_if(v.begin(), v.end(), [at](float c) { return c >= at; }));
    };
    std::printf("labelled voices of one call, in use: one voice split p50 %.3f min %.3f (%zu); two people p50 %.3f p99 %.3f max %.3f (%zu), "
                "%ld at or above the confident cosine %.2f\n",
                percentile(splitPairs, 0.5), percentile(splitPairs, 0.0), splitPairs.size(), percentile(otherPairs, 0.5),
                percentile(otherPairs, 0.99), percentile(otherPairs, 1.0), otherPairs.size(),
                atLeast(otherPairs, VoiceMemory::confidentScore), double(VoiceMemory::confidentScore));

    // The matcher's cosines from the picked setting's prints over all
    // families, calls of few sentences (the cross-call sets below pick the
    // matcher's scale and thresholds).
    std::vector<float> same, different;
    for (const QString& family : families) {
        const Matching m = matching(calls, results, ofFamily[family], picked);
        same.insert(same.end(), m.same.begin(), m.same.end());
        different.insert(different.end(), m.different.begin(), m.different.end());
    }
    std::printf("\nprint cosines across calls of few sentences, one family: same person p5 %.3f p50 %.3f (%zu pairs); other people "
                "p50 %.3f p90 %.3f p99 %.3f max %.3f (%zu pairs); in use: candidate %.2f, confident and veto %.2f\n",
                percentile(same, 0.05), percentile(same, 0.5), same.size(), percentile(different, 0.5),
                percentile(different, 0.9), percentile(different, 0.99), percentile(different, 1.0), different.size(),
                double(VoiceMemory::candidateScore), double(VoiceMemory::confidentScore));

    // Short speakers: how far a short cluster lies from the nearest kept one
    // when it is the same voice split off, and when it is another person.
    std::vector<float> split, apart, splitLink, apartLink, splitLong, apartLong;
    for (const size_t c : everyCall)
        for (const ShortCluster& s : shortClusters(calls[c], results[c][pickT], picked)) {
            (s.sameVoice ? split : apart).push_back(s.distance);
            (s.sameVoice ? splitLink : apartLink).push_back(s.link);

            if (s.longCall) (s.sameVoice ? splitLong : apartLong).push_back(s.distance);

        }
    std::printf("\nshort clusters' nearest segments to the nearest kept cluster's: one voice split off p50 %.3f p95 %.3f max %.3f; "
                "another person p5 %.3f p50 %.3f min %.3f\n",
                percentile(splitLink, 0.5), percentile(splitLink, 0.95), percentile(splitLink, 1.0), percentile(apartLink, 0.05),
                percentile(apartLink, 0.5), percentile(apartLink, 0.0));
    std::printf("short clusters of the long calls: one voice split off min %.2f p50 %.2f max %.2f (%zu); another person min %.2f "
                "p50 %.2f max %.2f (%zu)\n",
                percentile(splitLong, 0.0), percentile(splitLong, 0.5), percentile(splitLong, 1.0), splitLong.size(),
                percentile(apartLong, 0.0), percentile(apartLong, 0.5), percentile(apartLong, 1.0), apartLong.size());
    std::printf("\nshort clusters (under 15 s) at the picked setting: one voice split off p50 %.2f p95 %.2f max %.2f "
                "(%zu); another person p5 %.2f p50 %.2f min %.2f (%zu)\n",
                percentile(split, 0.5), percentile(split, 0.95), percentile(split, 1.0), split.size(),
                percentile(apart, 0.05), percentile(apart, 0.5), percentile(apart, 0.0), apart.size());
    std::printf("short speakers | mean error (%%) over calls of a long and short speakers, all calls\n");
    std::vector<size_t> shortCalls;
    for (const size_t c : everyCall)
        if (calls[c].kind == Kind::shortPair || calls[c].kind == Kind::shortThree) shortCalls.push_back(c);
    const auto overCalls = [&](const std::vector<size_t>& which, const Setting& s, bool foldShort) {
        std::vector<double> all;
        for (const auto& [kind, v] : errors(calls, results, which, s, foldShort)) all.insert(all.end(), v.begin(), v.end());
        return mean(all);
    };
    std::printf("  set aside              | %5.1f %5.1f\n", 100 * overCalls(shortCalls, picked, false),
                100 * overCalls(everyCall, picked, false));
    for (const CallPipeline::Nearest nearest : {CallPipeline::Nearest::classes, CallPipeline::Nearest::centroids}) {
        Setting s = picked;
        s.nearest = nearest;
        std::printf("  folded, nearest by %-4s | %5.1f %5.1f%s\n", nearest == CallPipeline::Nearest::classes ? "classes" : "centroids",
                    100 * overCalls(shortCalls, s, true), 100 * overCalls(everyCall, s, true),
                    nearest == CallPipeline::systemShortNearest ? " (in use)" : "");
    }
    std::printf("\nper family, calls of a long and short speakers, picked setting: set aside -> folded (in use)\n");
    for (const QString& family : families) {
        std::vector<size_t> which;
        for (const size_t c : ofFamily[family])
            if (calls[c].kind == Kind::shortPair || calls[c].kind == Kind::shortThree) which.push_back(c);
        for (const Kind kind : {Kind::shortPair, Kind::shortThree}) {
            const auto before = errors(calls, results, which, picked, false);
            const auto after = errors(calls, results, which, picked, true);
            if (!before.count(kind)) continue;
            std::printf("  %-9s %-15s mean %5.1f -> %5.1f, worst %5.1f -> %5.1f\n", qPrintable(family), kindName(kind),
                        100 * mean(before.at(kind)), 100 * mean(after.at(kind)), 100 * worst(before.at(kind)),
                        100 * worst(after.at(kind)));
        }
    }

    // Whole calls of the tests' generator, voices coming back across calls.
    std::printf("\nmaking the cross-call calibration set and a set kept out of it\n");
    std::fflush(stdout);
    std::vector<CrossCalls::Call> cross = CrossCalls::plan(0), kept = CrossCalls::plan(1);
    CrossCalls::make(cross, cache, kWorkers);
    CrossCalls::make(kept, cache, kWorkers);
    // Clusters joined class by class: by their frames alone under the
    // distance, or nearer than the near distance when their prints agree
    // too. The error over every call of the families' calls (and over the
    // calls of a long and short speakers, where a short speaker of another
    // person must stay apart), and the voices split in the cross-call sets.
    {
        const double distances[] = {0.0, 2.5, 2.75, 2.9, 3.0, 3.25, 3.5};
        const double angles[] = {0.0, 0.18, 0.20, 0.22, 0.23, 0.24, 0.26, 0.28};
        const double nearDistance = CallPipeline::systemSameClasses.nearDistance;
        std::printf("\njoined class by class (near distance %.2f): mean error %% over every call | over the calls of a long and short "
                    "speakers | voices split in the cross-call calibration set and the set kept out\n"
                    "distance \\ print angle", nearDistance);
        for (const double angle : angles) std::printf(" | %-24.2f", angle);
        std::printf("\n");
        std::vector<size_t> shortCalls;
        for (const size_t c : everyCall)
            if (calls[c].kind == Kind::shortPair || calls[c].kind == Kind::shortThree || calls[c].kind == Kind::longShort)
                shortCalls.push_back(c);
        for (const double distance : distances) {
            std::printf("  %4.2f              ", distance);
            for (const double angle : angles) {
                Setting s = inUse;
                s.sameClasses = {distance, nearDistance, angle};
                std::vector<double> all, few;
                for (const auto& [kind, v] : errors(calls, results, everyCall, s)) all.insert(all.end(), v.begin(), v.end());
                for (const auto& [kind, v] : errors(calls, results, shortCalls, s)) few.insert(few.end(), v.begin(), v.end());
                CrossCalls::Setting x;
                x.sameClasses = s.sameClasses;
                const bool current = std::fabs(distance - CallPipeline::systemSameClasses.distance) < 1e-9 &&
                                     std::fabs(angle - CallPipeline::systemSameClasses.printAngle) < 1e-9;
                std::printf(" | %5.2f %5.2f %3d %3d%s", 100 * mean(all), 100 * mean(few), CrossCalls::splitVoices(cross, x).first,
                            CrossCalls::splitVoices(kept, x).first, current ? " *" : "  ");
            }
            std::printf("\n");
        }
    }
    CrossCalls::report(cross, {}, "cross-call calibration set, settings in use");
    CrossCalls::report(kept, {}, "cross-call set kept out of the calibration, settings in use");
    recordedAndRounds(cache);
    return 0;
}
