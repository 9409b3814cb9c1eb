// Measures the system channel's diarization and the voice matcher on voices
// of several synthesisers (espeak-ng variants and speaking styles, festival's
// English voices), picks the clustering threshold, the cluster merge distance
// and the matcher's cosines on the calibration voices, and reports the error
// on voices kept out of the choice.
//
//   diarizer-calibration [cache-folder]
//
// The synthesised sentences are kept in the cache folder (a temporary one
// when none is given), so a second run only measures.
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ChildProcess.h"
#include "DiarizationScore.h"
#include "OfflineDiarizer.h"
#include "SplitMix64.h"
#include "VoiceGallery.h"
#include "VoiceMemory.h"
#include "VoicePrints.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <numeric>

namespace {

constexpr int kRate = 16000;

struct CalibrationVoice {
    const char* name;
    bool festival;
    const char* voice;  // espeak-ng voice, or festival's voice function
    int rate;           // espeak-ng words per minute; 0: default
    int pitch;          // espeak-ng pitch 0-99; -1: default
    double stretch;     // festival duration stretch
    bool heldOut;
};

// Every synthesiser in both sets; no voice is in both. mbrola's voices are not
// in Debian's main archive, so they are not here.
const CalibrationVoice kVoices[] = {
    {"espeak en-us+m1 slow", false, "en-us+m1", 140, -1, 1, false},
    {"espeak en-us+f1", false, "en-us+f1", 0, -1, 1, false},
    {"espeak scotland+m2 low", false, "en-gb-scotland+m2", 0, 30, 1, false},
    {"espeak en-029+f4", false, "en-029+f4", 0, -1, 1, false},
    {"espeak rp+m5 fast", false, "en-gb-x-rp+m5", 200, -1, 1, false},
    {"espeak en+f2 high", false, "en+f2", 0, 70, 1, false},
    {"espeak gbclan+m7", false, "en-gb-x-gbclan+m7", 0, -1, 1, false},
    {"espeak en-us+Andy", false, "en-us+Andy", 0, -1, 1, false},
    {"espeak en+klatt3", false, "en+klatt3", 0, -1, 1, false},
    {"espeak gbcwmd+f5 slow", false, "en-gb-x-gbcwmd+f5", 135, -1, 1, false},
    {"espeak en-us+Linda", false, "en-us+linda", 0, -1, 1, false},
    {"espeak en+croak", false, "en+croak", 0, -1, 1, false},
    {"festival kal", true, "voice_kal_diphone", 0, -1, 1.0, false},
    {"festival kal slow", true, "voice_kal_diphone", 0, -1, 1.25, false},
    {"festival slt", true, "voice_cmu_us_slt_arctic_hts", 0, -1, 1.0, false},

    {"espeak en-us+m4 fast", false, "en-us+m4", 195, -1, 1, true},
    {"espeak scotland+f3", false, "en-gb-scotland+f3", 0, -1, 1, true},
    {"espeak en-029+m6 low", false, "en-029+m6", 0, 30, 1, true},
    {"espeak en+f4 slow", false, "en+f4", 145, -1, 1, true},
    {"espeak rp+Annie", false, "en-gb-x-rp+Annie", 0, -1, 1, true},
    {"espeak en-us+Michael", false, "en-us+Michael", 0, -1, 1, true},
    {"festival ked", true, "voice_ked_diphone", 0, -1, 1.0, true},
    {"festival slt fast", true, "voice_cmu_us_slt_arctic_hts", 0, -1, 0.8, true},
};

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

// Every sentence of one voice; festival speaks them all in one run, its start is slow.
std::vector<Samples> synthesise(const CalibrationVoice& voice, const QDir& cache) {
    std::vector<int> missing;
    for (int s = 0; s < kSentenceCount; ++s)
        if (!QFileInfo::exists(wavPath(voice, s, cache))) missing.push_back(s);
    if (voice.festival && !missing.empty()) {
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
        const auto spoken = ChildProcess::run(QStringLiteral("festival"), {QStringLiteral("--batch"), scriptPath},
                                              std::chrono::minutes(20));
        if (!spoken.succeeded()) throw std::runtime_error(std::string("festival failed: ") + voice.name);
    }
    for (const int s : voice.festival ? std::vector<int>{} : missing) {
        QStringList arguments{QStringLiteral("-v"), QString::fromUtf8(voice.voice), QStringLiteral("-w"), wavPath(voice, s, cache)};
        if (voice.rate > 0) arguments << QStringLiteral("-s") << QString::number(voice.rate);
        if (voice.pitch >= 0) arguments << QStringLiteral("-p") << QString::number(voice.pitch);
        arguments << QStringLiteral("--") << QString::fromUtf8(kSentences[s]);
        if (!ChildProcess::run(QStringLiteral("espeak-ng"), arguments, std::chrono::seconds(60)).succeeded())
            throw std::runtime_error(std::string("espeak-ng failed: ") + voice.name);
    }
    std::vector<Samples> out;
    for (int s = 0; s < kSentenceCount; ++s) out.push_back(trimmed(ChannelLoader::load(wavPath(voice, s, cache), 0)));
    return out;
}

struct Line {
    int voice = 0;  // index into kVoices
    double start = 0;
    double end = 0;
};

struct Call {
    Samples system;
    std::vector<Line> lines;
    std::vector<int> voices;
};

// The remote side of a call: the voices take turns of one or two sentences
// with pauses of 0.4 to 1.2 s, each voice speaking `perVoice` sentences, over
// a steady noise floor near -70 dBFS.
Call makeCall(const std::vector<int>& voices, int firstSentence, int perVoice,
              const std::map<int, std::vector<Samples>>& spoken, std::uint64_t seed) {
    SplitMix64 random(seed);
    Call call;
    call.voices = voices;
    std::vector<int> left(voices.size(), perVoice);
    std::vector<int> next(voices.size(), 0);
    Samples& out = call.system;
    out.assign(size_t(kRate), 0.0f);
    size_t previous = voices.size();
    while (std::accumulate(left.begin(), left.end(), 0) > 0) {
        std::vector<size_t> choices;
        for (size_t v = 0; v < voices.size(); ++v)
            if (left[v] > 0 && (v != previous || voices.size() == 1)) choices.push_back(v);
        if (choices.empty())
            for (size_t v = 0; v < voices.size(); ++v)
                if (left[v] > 0) choices.push_back(v);
        const size_t v = choices[size_t(random.below(std::max<std::uint64_t>(2, choices.size()))) % choices.size()];
        const int count = std::min(left[v], 1 + int(random.below(2)));
        for (int k = 0; k < count; ++k) {
            const int sentence = (firstSentence + next[v]++ * int(voices.size() + 1) + int(v)) % kSentenceCount;
            const Samples& s = spoken.at(voices[v])[size_t(sentence)];
            Line line{voices[v], double(out.size()) / kRate, 0};
            out.insert(out.end(), s.begin(), s.end());
            line.end = double(out.size()) / kRate;
            call.lines.push_back(line);
            out.insert(out.end(), size_t(kRate * (0.4 + 0.8 * double(random.below(1000)) / 1000.0)), 0.0f);
        }
        left[v] -= count;
        previous = v;
    }
    out.insert(out.end(), size_t(kRate), 0.0f);
    SplitMix64 noise(seed ^ 0x5eed);
    const float level = std::pow(10.0f, -70.0f / 20.0f) * std::sqrt(3.0f);
    for (float& s : out) s += level * (2.0f * float(noise.below(1u << 24)) / float(1u << 24) - 1.0f);
    return call;
}

// One diarizer result per call and clustering threshold, made once. A call
// is known by its samples, not their address: the pipeline reads the channel
// through a reader into a buffer of its own, whose address the next call's
// buffer may take.
class CachedDiarizer : public SpeakerDiarizer {
public:
    explicit CachedDiarizer(DiarizerConfig config) : m_config(config) {}
    Diarization process(const Samples& samples) override {
        const auto key = std::make_pair(fingerprint(samples), m_config.clusteringThreshold);
        {
            std::lock_guard lock(s_lock);
            if (const auto it = s_results.find(key); it != s_results.end()) return it->second;
        }
        Diarization result = OfflineDiarizer(m_config).process(samples);
        std::lock_guard lock(s_lock);
        s_results.emplace(key, result);
        return result;
    }

private:
    // FNV-1a over the samples' bytes, with their count.
    static std::pair<size_t, std::uint64_t> fingerprint(const Samples& samples) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
        for (size_t i = 0; i < samples.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
        return {samples.size(), hash};
    }

    DiarizerConfig m_config;
    static inline std::mutex s_lock;
    static inline std::map<std::pair<std::pair<size_t, std::uint64_t>, float>, Diarization> s_results;
};

struct Outcome {
    DiarizationScore::Score score;
    int speakers = 0;
    // Each voice of the call to its voice print: the labelled voice that covers most of its speech.
    std::map<int, std::vector<float>> prints;
};

Outcome diarize(const Call& call, float mergeDistance) {
    const CallPipeline::ChannelDiarization d = CallPipeline::shared().diarizeChannel(
        call.system, CallPipeline::remoteLabels, QStringLiteral("sys"), false, 15.0f, mergeDistance);
    Outcome outcome;
    std::vector<DiarizationScore::Span> reference, hypothesis;
    for (const Line& line : call.lines) reference.push_back({line.start, line.end, QString::number(line.voice)});
    for (const DiarizedSegment& s : d.segments) hypothesis.push_back({s.start, s.end, d.labels.at(s.speakerId)});
    outcome.score = DiarizationScore::score(reference, hypothesis);
    outcome.speakers = int(d.labels.size());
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
        if (claims[k] == 1) outcome.prints[voice] = d.voices[k].embedding;
    return outcome;
}

std::vector<std::vector<int>> groups(const std::vector<int>& pool, int size, int count, std::uint64_t seed) {
    SplitMix64 random(seed);
    std::vector<std::vector<int>> out;
    while (int(out.size()) < count) {
        std::vector<int> shuffled = pool;
        random.shuffle(shuffled);
        for (size_t i = 0; i + size_t(size) <= shuffled.size() && int(out.size()) < count; i += size_t(size))
            out.emplace_back(shuffled.begin() + long(i), shuffled.begin() + long(i) + size);
    }
    return out;
}

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

struct CallSet {
    std::vector<Call> calls;
    std::vector<int> sizes;
};

CallSet makeCalls(const std::vector<int>& pool, const std::map<int, std::vector<Samples>>& spoken,
                  std::uint64_t seed, int perSize) {
    CallSet set;
    int first = 0;
    for (const int size : {1, 2, 3}) {
        for (const auto& group : groups(pool, size, size == 1 ? int(pool.size()) : perSize, seed + std::uint64_t(size))) {
            // Two calls of each group, on different sentences, for the matcher.
            for (int copy = 0; copy < 2; ++copy) {
                set.calls.push_back(makeCall(group, first, size == 1 ? 6 : 5, spoken, seed + std::uint64_t(first)));
                set.sizes.push_back(size);
                first += 7;
            }
        }
    }
    return set;
}

struct Rates {
    std::map<int, std::vector<double>> bySize;  // DER per call by remote voices
    std::vector<float> same, different;         // print cosines across calls
};

Rates measure(const CallSet& set, float mergeDistance, bool prints) {
    Rates rates;
    std::vector<std::map<int, std::vector<float>>> allPrints;
    for (size_t c = 0; c < set.calls.size(); ++c) {
        Outcome outcome = diarize(set.calls[c], mergeDistance);
        rates.bySize[set.sizes[c]].push_back(outcome.score.rate());
        allPrints.push_back(std::move(outcome.prints));
    }
    if (!prints) return rates;
    // Pairs of prints from different calls: same voice or not (a print
    // shared by two voices of its call counts for neither).
    for (size_t a = 0; a < allPrints.size(); ++a)
        for (size_t b = a + 1; b < allPrints.size(); ++b)
            for (const auto& [va, pa] : allPrints[a])
                for (const auto& [vb, pb] : allPrints[b])
                    (va == vb ? rates.same : rates.different).push_back(VoicePrints::cosine(pa, pb));
    return rates;
}

double mean(const std::vector<double>& v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

double meanAll(const Rates& r) {
    std::vector<double> all;
    for (const auto& [size, rates] : r.bySize) all.insert(all.end(), rates.begin(), rates.end());
    return mean(all);
}

void setThreshold(float threshold) {
    CallPipeline::shared().setDiarizerFactory([threshold](const DiarizerConfig& config) {
        DiarizerConfig tuned = config;
        tuned.clusteringThreshold = threshold;
        return std::make_shared<CachedDiarizer>(tuned);
    });
}

// Every call diarized at every threshold, four at a time.
void precompute(const std::vector<const CallSet*>& sets, const std::vector<float>& thresholds) {
    std::vector<std::future<void>> jobs;
    for (const float t : thresholds) {
        for (const CallSet* set : sets) {
            for (const Call& call : set->calls) {
                DiarizerConfig config = CallPipeline::systemDiarizerConfig();
                config.clusteringThreshold = t;
                jobs.push_back(std::async(std::launch::deferred, [config, &call] { CachedDiarizer(config).process(call.system); }));
            }
        }
    }
    std::vector<std::future<void>> running;
    for (auto& job : jobs) {
        running.push_back(std::async(std::launch::async, [&job] { job.get(); }));
        if (running.size() == 4) {
            for (auto& r : running) r.get();
            running.clear();
        }
    }
    for (auto& r : running) r.get();
}

// Share of known voices whose print from one call finds the right person
// first among the other voices' prints of another call, and is confident.
struct Matching {
    int queries = 0, top1 = 0, confident = 0, wrongConfident = 0, vetoedSelf = 0;
};

Matching matching(const CallSet& set, float mergeDistance) {
    // A gallery of every voice with two samples from one-voice calls; queries
    // from the calls of two and three voices.
    VoiceGallery gallery;
    std::vector<std::pair<int, std::vector<float>>> queries;
    for (size_t c = 0; c < set.calls.size(); ++c) {
        const Outcome outcome = diarize(set.calls[c], mergeDistance);
        for (const auto& [voice, print] : outcome.prints) {
            if (set.sizes[c] == 1) {
                VoiceGallery::Sample sample;
                sample.embedding = print;
                sample.call = QStringLiteral("call-%1").arg(c);
                sample.label = QStringLiteral("Remote 1");
                gallery.enroll(sample, QString::fromUtf8(kVoices[voice].name));
            } else {
                queries.emplace_back(voice, print);
            }
        }
    }
    Matching m;
    for (const auto& [voice, print] : queries) {
        ++m.queries;
        const VoiceMemory::Match match = VoiceMemory::match(print, gallery, {});
        const QString name = QString::fromUtf8(kVoices[voice].name);
        if (!match.candidates.empty() && match.candidates.front().person == name) {
            ++m.top1;
            if (match.confident) ++m.confident;
        } else if (match.confident) {
            ++m.wrongConfident;
        }
        // The voice's own print as a negative of the voice: it must veto.
        VoiceGallery withNegative = gallery;
        VoiceGallery::Sample negative;
        negative.embedding = print;
        negative.call = QStringLiteral("negative");
        negative.label = QStringLiteral("Remote 1");
        withNegative.addNegative(negative, name);
        const VoiceMemory::Match vetoed = VoiceMemory::match(print, withNegative, {});
        if (vetoed.suppressed > 0) ++m.vetoedSelf;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir cache(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
    if (!cache.exists() && !QDir().mkpath(cache.path())) return 1;

    std::map<int, std::vector<Samples>> spoken;
    std::vector<int> calibration, heldOut;
    for (int v = 0; v < int(std::size(kVoices)); ++v) {
        spoken[v] = synthesise(kVoices[v], cache);
        (kVoices[v].heldOut ? heldOut : calibration).push_back(v);
    }
    std::printf("voices: %zu for calibration, %zu held out; %d sentences each\n", calibration.size(), heldOut.size(),
                kSentenceCount);

    const CallSet calibrationCalls = makeCalls(calibration, spoken, 1000, 8);
    const CallSet heldOutCalls = makeCalls(heldOut, spoken, 2000, 6);

    std::vector<float> thresholds, merges{0.0f};
    for (int k = 0; k <= 14; ++k) thresholds.push_back(0.35f + 0.05f * float(k));
    for (int k = 0; k <= 14; ++k) merges.push_back(0.35f + 0.05f * float(k));
    precompute({&calibrationCalls, &heldOutCalls}, thresholds);

    // Mean error over the calibration calls at every pair; the pick is the
    // pair whose neighbourhood (one step either way) has the lowest mean,
    // so that it sits inside a good region rather than on its edge.
    std::map<std::pair<size_t, size_t>, double> grid;
    std::printf("\nmean diarization error on the calibration calls (1, 2 and 3 voices); rows: clustering threshold, columns: merge distance (0: none)\n      ");
    for (const float m : merges) std::printf(" %5.2f", double(m));
    std::printf("\n");
    for (size_t t = 0; t < thresholds.size(); ++t) {
        setThreshold(thresholds[t]);
        std::printf("%5.2f ", double(thresholds[t]));
        for (size_t m = 0; m < merges.size(); ++m) {
            grid[{t, m}] = meanAll(measure(calibrationCalls, merges[m], false));
            std::printf(" %5.3f", grid[{t, m}]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::pair<size_t, size_t> pick{0, 0};
    double pickScore = 1e9;
    for (const auto& [at, rate] : grid) {
        double sum = 0;
        int count = 0;
        for (int dt = -1; dt <= 1; ++dt)
            for (int dm = -1; dm <= 1; ++dm) {
                const auto near = grid.find({size_t(long(at.first) + dt), size_t(long(at.second) + dm)});
                if (near != grid.end()) sum += near->second, ++count;
            }
        const double score = sum / count + rate;
        if (score < pickScore - 1e-9) pickScore = score, pick = at;
    }
    const float threshold = thresholds[pick.first], merge = merges[pick.second];
    std::printf("\npicked: clustering threshold %.2f, merge distance %.2f (cosine %.3f)\n", double(threshold),
                double(merge), double(VoicePrints::cosineForUnitDistance(merge)));

    setThreshold(threshold);
    const Rates fit = measure(calibrationCalls, merge, true);
    // Same-voice cosine: the lowest at which at most 1 % of different voices
    // across calls pass; candidates: at most 10 %. A negative vetoes at the
    // same-voice cosine.
    const float confident = float(std::ceil(percentile(fit.different, 0.99) * 100) / 100);
    const float candidate = float(std::ceil(percentile(fit.different, 0.90) * 100) / 100);
    std::printf("print cosines across calls, calibration voices: same voice p5 %.3f p50 %.3f (%zu pairs); different voices p50 %.3f p90 %.3f p99 %.3f max %.3f (%zu pairs)\n",
                percentile(fit.same, 0.05), percentile(fit.same, 0.5), fit.same.size(), percentile(fit.different, 0.5),
                percentile(fit.different, 0.9), percentile(fit.different, 0.99),
                percentile(fit.different, 1.0), fit.different.size());
    const auto share = [](const std::vector<float>& v, float at) {
        return v.empty() ? 0.0 : double(std::count_if(v.begin(), v.end(), [at](float c) { return c >= at; })) / double(v.size());
    };
    std::printf("suggested: candidate cosine %.2f, same-voice (confident) and veto cosine %.2f; same-voice pairs passing them: %.1f %% / %.1f %%\n",
                double(candidate), double(confident), 100 * share(fit.same, candidate), 100 * share(fit.same, confident));
    std::printf("in use:    candidate cosine %.2f, same-voice (confident) %.2f, veto %.2f; merge distance %.2f; clustering threshold %.2f; shortest cluster %.0f s\n",
                double(VoiceMemory::candidateScore), double(VoiceMemory::confidentScore), double(VoiceMemory::vetoScore),
                double(CallPipeline::systemMergeDistance), double(CallPipeline::systemDiarizerConfig().clusteringThreshold),
                double(CallPipeline::systemDiarizerConfig().minClusterSeconds));

    // What the settings in use and the picked ones give, calibration and held
    // out; the matcher always uses the cosines in use.
    const std::pair<float, float> settings[] = {
        {CallPipeline::systemDiarizerConfig().clusteringThreshold, CallPipeline::systemMergeDistance}, {threshold, merge}};
    for (const auto& [t, m] : settings) {
        for (const auto& [name, set] : {std::pair{"calibration", &calibrationCalls}, std::pair{"held-out", &heldOutCalls}}) {
            setThreshold(t);
            const Rates rates = measure(*set, m, true);
            const Matching match = matching(*set, m);
            std::printf("\n%s voices, clustering threshold %.2f, merge distance %.2f:\n", name, double(t), double(m));
            for (const auto& [size, values] : rates.bySize)
                std::printf("  %d remote voice%s: mean diarization error %.1f %%, worst %.1f %% (%zu calls)\n", size,
                            size == 1 ? "" : "s", 100 * mean(values),
                            100 * *std::max_element(values.begin(), values.end()), values.size());
            std::printf("  print cosines across calls: same voice p5 %.3f p50 %.3f; different voices p99 %.3f max %.3f\n",
                        percentile(rates.same, 0.05), percentile(rates.same, 0.5), percentile(rates.different, 0.99),
                        percentile(rates.different, 1.0));
            std::printf("  matcher: %d of %d voices found the right person first, %d of them confident; %d confident "
                        "and wrong; %d vetoed by their own print\n",
                        match.top1, match.queries, match.confident, match.wrongConfident, match.vetoedSelf);
            std::fflush(stdout);
        }
    }
    CallPipeline::shared().setDiarizerFactory({});
    return 0;
}
