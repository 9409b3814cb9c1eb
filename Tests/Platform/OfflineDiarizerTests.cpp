#include "AudioFixtures.h"
#include "DiarizationScore.h"
#include "GeneratedCall.h"
#include "OfflineDiarizer.h"
#include "TextLiterals.h"
#include "VoiceFeatures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The call pipeline's system channel, as tools/diarizer-calibration measured it.
DiarizerConfig systemChannelConfig() {
    DiarizerConfig config;
    config.clusteringThreshold = 0.14f;
    config.maxWindowSeconds = 5;
    config.minClusterSeconds = 6;
    config.maxSpeakers = 4;
    return config;
}

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return !v.empty();
}

// A call of one remote voice only: its system channel at 16 kHz.
std::vector<float> oneVoiceChannel(const QTemporaryDir& dir, const QString& name, const QString& voice,
                                   const QStringList& texts) {
    AudioFixtures::CallRecipe recipe;
    for (const QString& text : texts) recipe.lines.push_back({false, text, {}, voice});
    recipe.seconds = 5.0 * texts.size() + 2;
    const auto call = AudioFixtures::generatedCall(dir.filePath(name), recipe);
    return AudioFixtures::channelSamples(call.path, 1, 16000);
}

class OfflineDiarizerCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>();
        call = std::make_unique<AudioFixtures::GeneratedCall>(
            AudioFixtures::generatedCall(dir->filePath(s("three.m4a")), AudioFixtures::threeVoiceRecipe()));
        system = std::make_unique<std::vector<float>>(AudioFixtures::channelSamples(call->path, 1, 16000));
        festivalCall = std::make_unique<AudioFixtures::GeneratedCall>(AudioFixtures::generatedCall(
            dir->filePath(s("festival.m4a")), AudioFixtures::threeFestivalVoicesRecipe()));
        festivalSystem =
            std::make_unique<std::vector<float>>(AudioFixtures::channelSamples(festivalCall->path, 1, 16000));
        AudioFixtures::CallRecipe flite = AudioFixtures::threeVoiceRecipe();
        for (AudioFixtures::CallLine& line : flite.lines) {
            if (line.voice == AudioFixtures::kRemoteVoiceA) line.voice = s("flite:slt");
            else if (line.voice == AudioFixtures::kRemoteVoiceB) line.voice = s("flite:rms");
        }
        fliteCall = std::make_unique<AudioFixtures::GeneratedCall>(
            AudioFixtures::generatedCall(dir->filePath(s("flite.m4a")), flite));
        fliteSystem = std::make_unique<std::vector<float>>(AudioFixtures::channelSamples(fliteCall->path, 1, 16000));
    }
    static void TearDownTestSuite() {
        fliteSystem.reset();
        fliteCall.reset();
        festivalSystem.reset();
        festivalCall.reset();
        system.reset();
        call.reset();
        dir.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::unique_ptr<AudioFixtures::GeneratedCall> call;
    static inline std::unique_ptr<std::vector<float>> system;
    // The same call in festival's kal and ked: one accent, about one pitch.
    static inline std::unique_ptr<AudioFixtures::GeneratedCall> festivalCall;
    static inline std::unique_ptr<std::vector<float>> festivalSystem;
    // The same call in flite's slt and rms: a woman and a man of a family
    // whose voices all sit far from the espeak-ng corpus, and so close together.
    static inline std::unique_ptr<AudioFixtures::GeneratedCall> fliteCall;
    static inline std::unique_ptr<std::vector<float>> fliteSystem;
};

TEST_F(OfflineDiarizerCall, TwoRemoteVoicesAreTwoSpeakersInOrderOfAppearance) {
    const float threshold = systemChannelConfig().clusteringThreshold;
    const struct {
        const char* name;
        const AudioFixtures::GeneratedCall& call;
        const std::vector<float>& system;
        float leastDistance;  // of the two speakers' centroids
        double mostError;     // festival's lines hold longer silences, which count as missed
    } cases[] = {
        // Clearly different voices are far apart.
        {"espeak-ng voices of two pitches", *call, *system, 2 * threshold, 0.10},
        // Voices alike in pitch and accent still lie beyond the clustering threshold.
        {"festival's kal and ked", *festivalCall, *festivalSystem, threshold, 0.15},
        // So do a woman and a man of a synthesiser far from the corpus.
        {"flite's slt and rms", *fliteCall, *fliteSystem, 2 * threshold, 0.10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DiarizationScore::Span> reference;
        std::map<QString, double> seconds;
        for (const auto& line : c.call.lines) {
            if (line.owner) continue;
            reference.push_back({line.start, line.end, line.voice});
            seconds[line.voice] += line.end - line.start;
        }
        ASSERT_EQ(seconds.size(), 2u);
        for (const auto& [voice, total] : seconds) ASSERT_GE(total, 25.0) << voice.toStdString();

        const Diarization result = OfflineDiarizer(systemChannelConfig()).process(c.system);
        ASSERT_TRUE(result.speakers);
        // A voice may leave a short cluster beside its main one (the call run
        // folds it back); what must never happen is one cluster for both.
        std::map<QString, std::map<QString, double>> heard;  // cluster, voice, seconds
        for (const auto& segment : result.segments)
            for (const auto& r : reference)
                heard[segment.speakerId][r.speaker] +=
                    std::max(0.0, std::min(double(segment.end), r.end) - std::max(double(segment.start), r.start));
        std::map<QString, QString> voiceOf;
        std::map<QString, std::pair<QString, double>> mainCluster;  // voice, its largest cluster
        for (const auto& [cluster, voices] : heard) {
            const auto most = std::max_element(voices.begin(), voices.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            voiceOf[cluster] = most->first;
            if (most->second > mainCluster[most->first].second) mainCluster[most->first] = {cluster, most->second};
        }
        EXPECT_EQ(mainCluster.size(), 2u);
        std::vector<DiarizationScore::Span> hypothesis;
        QSet<QUuid> ids;
        for (const auto& segment : result.segments) {
            hypothesis.push_back({segment.start, segment.end, voiceOf[segment.speakerId]});
            ids.insert(segment.id);
            EXPECT_EQ(segment.embedding.size(), size_t(VoiceFeatures::kDims));
            EXPECT_TRUE(allFinite(segment.embedding));
            EXPECT_LE(segment.start, segment.end);
        }
        EXPECT_EQ(ids.size(), qsizetype(result.segments.size()));
        ASSERT_FALSE(result.segments.empty());
        EXPECT_EQ(result.segments.front().speakerId, s("1"));
        const auto score = DiarizationScore::score(reference, hypothesis);
        EXPECT_LT(score.rate(), c.mostError) << "missed " << score.missed << " false alarm " << score.falseAlarm
                                             << " confused " << score.confused << " of " << score.reference;
        EXPECT_LT(score.confused, 0.05 * score.reference);
        if (mainCluster.size() == 2) {
            const auto& centroids = *result.speakers;
            EXPECT_GT(OfflineDiarizer::unitDistance(centroids.at(mainCluster.begin()->second.first),
                                                    centroids.at(std::next(mainCluster.begin())->second.first)),
                      c.leastDistance);
        }
    }
}

// The three-voice call said again and again for an hour: the hour is
// labelled as well as ten minutes of it. The call's frames are made once,
// three times round, and laid end to end: the middle turn's frames are those
// of every turn between two others.
TEST_F(OfflineDiarizerCall, AnHourOfTheSameVoicesIsLabelledAsWellAsTenMinutes) {
    DiarizerConfig config = systemChannelConfig();
    config.reassignBelowSeconds = 15;
    const size_t period = system->size() / VoiceFeatures::kHop * VoiceFeatures::kHop, turn = period / VoiceFeatures::kHop;
    const std::vector<VoiceFeatures::Frame> thrice =
        VoiceFeatures::frames(3 * period, [&](size_t from, size_t count, std::vector<float>& out) {
            out.resize(count);
            for (size_t i = 0; i < count; ++i) out[i] = (*system)[(from + i) % period];
        });
    const auto diarized = [&](int minutes) {
        const size_t turns = size_t(minutes) * 60 * VoiceFeatures::kSampleRate / period;
        std::vector<VoiceFeatures::Frame> frames(thrice.begin(), thrice.begin() + std::ptrdiff_t(turn));
        for (size_t k = 1; k + 1 < turns; ++k) frames.insert(frames.end(), thrice.begin() + std::ptrdiff_t(turn), thrice.begin() + std::ptrdiff_t(2 * turn));
        frames.insert(frames.end(), thrice.begin() + std::ptrdiff_t(2 * turn), thrice.end());
        const Diarization result = OfflineDiarizer(config).process(frames);
        std::vector<DiarizationScore::Span> reference, hypothesis;
        const double seconds = double(period) / VoiceFeatures::kSampleRate;
        for (size_t k = 0; k < turns; ++k)
            for (const auto& line : call->lines)
                if (!line.owner && line.end <= seconds) reference.push_back({line.start + double(k) * seconds, line.end + double(k) * seconds, line.voice});
        for (const auto& segment : result.segments) hypothesis.push_back({segment.start, segment.end, segment.speakerId});
        return std::make_pair(100 * DiarizationScore::score(reference, hypothesis).rate(), result.speakers->size());
    };
    const auto [tenMinutes, tenSpeakers] = diarized(10);
    const auto [hour, hourSpeakers] = diarized(60);
    EXPECT_LE(std::abs(hour - tenMinutes), 1.5) << "error " << tenMinutes << " % in ten minutes, " << hour << " % in an hour";
    EXPECT_EQ(hourSpeakers, tenSpeakers);
}

// A long channel's frames are made a block of frames at a time: across the
// seams they are the frames of the same samples taken at once, and no read
// asks for much more than a block.
TEST_F(OfflineDiarizerCall, FramesMadeInBlocksAreTheSameAcrossTheSeams) {
    constexpr size_t blockFrames = 4096;
    std::vector<float> channel;
    while (channel.size() < 3 * blockFrames * VoiceFeatures::kHop)
        channel.insert(channel.end(), system->begin(), system->end());
    size_t largest = 0;
    const std::vector<VoiceFeatures::Frame> whole =
        VoiceFeatures::frames(channel.size(), [&](size_t from, size_t count, std::vector<float>& out) {
            largest = std::max(largest, count);
            out.assign(channel.begin() + std::ptrdiff_t(from), channel.begin() + std::ptrdiff_t(from + count));
        });
    ASSERT_EQ(whole.size(), (channel.size() - VoiceFeatures::kFrameLength) / VoiceFeatures::kHop + 1);
    EXPECT_LT(largest, blockFrames * VoiceFeatures::kHop + 4000);

    int voiced = 0;
    for (const size_t seam : {blockFrames, 2 * blockFrames}) {
        const size_t first = seam - 500;
        const std::vector<float> excerpt(channel.begin() + std::ptrdiff_t(first * VoiceFeatures::kHop),
                                         channel.begin() + std::ptrdiff_t((seam + 500) * VoiceFeatures::kHop));
        const std::vector<VoiceFeatures::Frame> part = VoiceFeatures::frames(excerpt);
        // Away from the excerpt's own ends, where its pitch search runs out of samples.
        for (size_t f = 20; f + 20 < part.size(); ++f) {
            const VoiceFeatures::Frame& a = part[f];
            const VoiceFeatures::Frame& b = whole[first + f];
            EXPECT_EQ(a.levelDB, b.levelDB) << "frame " << first + f;
            EXPECT_EQ(a.pitchHz, b.pitchHz) << "frame " << first + f;
            EXPECT_EQ(a.cepstra, b.cepstra) << "frame " << first + f;
            EXPECT_EQ(a.bands, b.bands) << "frame " << first + f;
            voiced += a.pitchHz > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(voiced, 100);
}

TEST_F(OfflineDiarizerCall, OneVoiceKeepsOnePrintAcrossCalls) {
    const QStringList first = {s("Our supplier in Lisbon raised the price of cardboard again this month."),
                               s("I asked for a quote from two other companies before we sign anything."),
                               s("The samples should arrive on Thursday, together with the new invoices."),
                               s("If the quality is fine we can switch suppliers before the summer."),
                               s("Let me know whether the finance team wants to see the numbers first.")};
    const QStringList second = {s("The garden behind the office needs a new fence before the winter storms."),
                                s("Somebody left the side gate open and the neighbour's dog came through."),
                                s("I will call the carpenter tomorrow morning and ask about his prices."),
                                s("Maybe we can paint the benches in the same colour as the new fence."),
                                s("Please put the keys back in the drawer when you leave tonight.")};
    const QString voices[] = {AudioFixtures::kRemoteVoiceA, AudioFixtures::kRemoteVoiceB};
    std::map<QString, std::vector<float>> prints;
    std::map<QString, std::pair<std::vector<float>, std::vector<float>>> halves;
    for (const QString& voice : voices) {
        const auto callA = oneVoiceChannel(*dir, s("a.wav"), voice, first);
        const auto callB = oneVoiceChannel(*dir, s("b.wav"), voice, second);
        const Diarization a = OfflineDiarizer(systemChannelConfig()).process(callA);
        const Diarization b = OfflineDiarizer(systemChannelConfig()).process(callB);
        // A short call of one voice may come in a few clusters, which the call
        // run folds into one: the voice's print is theirs by speaking time.
        const auto print = [](const Diarization& d) {
            std::vector<float> sum(VoiceFeatures::kDims, 0.0f);
            for (const auto& segment : d.segments) {
                const std::vector<float> unit = OfflineDiarizer::unitLength(d.speakers->at(segment.speakerId));
                for (size_t i = 0; i < sum.size(); ++i) sum[i] += (segment.end - segment.start) * unit[i];
            }
            return OfflineDiarizer::unitLength(sum);
        };
        ASSERT_FALSE(a.segments.empty());
        ASSERT_FALSE(b.segments.empty());
        const auto printA = print(a);
        const auto printB = print(b);
        EXPECT_TRUE(allFinite(printA) && allFinite(printB));
        // Two calls of one voice would be one cluster.
        EXPECT_LT(OfflineDiarizer::unitDistance(printA, printB), systemChannelConfig().clusteringThreshold)
            << voice.toStdString();
        prints[voice] = printA;

        DiarizerConfig two = systemChannelConfig();
        two.minSpeakers = 2;
        two.maxSpeakers = 2;
        two.clusteringThreshold = 0;
        const Diarization split = OfflineDiarizer(two).process(callA);
        ASSERT_EQ(split.speakers->size(), 2u);
        halves[voice] = {split.speakers->at(s("1")), split.speakers->at(s("2"))};
    }
    // Two halves of one voice forced apart stay nearer each other than to the other voice.
    for (const QString& voice : voices) {
        const auto& [one, other] = halves[voice];
        const std::vector<float>& stranger = prints[voice == voices[0] ? voices[1] : voices[0]];
        const float apart = OfflineDiarizer::unitDistance(one, other);
        EXPECT_LT(apart, OfflineDiarizer::unitDistance(one, stranger)) << voice.toStdString();
        EXPECT_LT(apart, OfflineDiarizer::unitDistance(other, stranger)) << voice.toStdString();
    }
}

// Two voices a pitch spread apart stay about as far apart when both sit far
// from the corpus, as every voice of another synthesiser (or line) does:
// without the anchor the shared offset hides the difference.
TEST(VoiceFeatures, VoicesFarFromTheCorpusKeepTheirDistance) {
    const auto& mean = VoiceFeatures::corpusMean();
    const auto& spread = VoiceFeatures::corpusSpread();
    const auto pair = [&](float offset) {
        std::vector<float> a(mean.begin(), mean.end());
        for (int d = 0; d < VoiceFeatures::kCepstra; ++d) a[size_t(d)] += offset * spread[size_t(d)];
        std::vector<float> b = a;
        b[VoiceFeatures::kPitchAt] += spread[VoiceFeatures::kPitchAt];
        return OfflineDiarizer::unitDistance(VoiceFeatures::standardised(a), VoiceFeatures::standardised(b));
    };
    const float near = pair(0.5f), far = pair(2.5f);
    EXPECT_GT(near, 0.1f);
    EXPECT_GT(far, 0.75f * near);
    EXPECT_EQ(VoiceFeatures::standardised(std::vector<float>(mean.begin(), mean.end())).size(), size_t(VoiceFeatures::kDims));
}

TEST(OfflineDiarizer, SilenceAndNoiseHaveNoSpeakers) {
    const Diarization silent = OfflineDiarizer().process(std::vector<float>(16000 * 5, 0.0f));
    EXPECT_TRUE(silent.segments.empty());
    ASSERT_TRUE(silent.speakers);
    EXPECT_TRUE(silent.speakers->empty());
    EXPECT_TRUE(OfflineDiarizer().process({}).segments.empty());
}

TEST(OfflineDiarizer, SpeechRegionsBridgeShortPausesAndDropBlips) {
    const auto levels = [](std::initializer_list<std::pair<int, float>> runs) {
        std::vector<float> out;
        for (const auto& [frames, level] : runs) out.insert(out.end(), size_t(frames), level);
        return out;
    };
    const struct {
        const char* name;
        std::vector<float> levels;
        std::vector<OfflineDiarizer::Region> regions;
    } cases[] = {
        {"one stretch", levels({{100, -80}, {200, -20}, {100, -80}}), {{1.0f, 3.015f}}},
        {"a 0.4 s pause is bridged", levels({{100, -80}, {100, -20}, {40, -80}, {100, -20}, {100, -80}}),
         {{1.0f, 3.415f}}},
        {"a 0.8 s gap splits", levels({{100, -80}, {100, -20}, {80, -80}, {100, -20}, {100, -80}}),
         {{1.0f, 2.015f}, {2.8f, 3.815f}}},
        {"a 0.1 s blip is no speech", levels({{100, -80}, {10, -20}, {100, -80}}), {}},
        {"digital silence", levels({{300, -120}}), {}},
    };
    for (const auto& c : cases) {
        const auto regions = OfflineDiarizer::speechRegions(c.levels);
        ASSERT_EQ(regions.size(), c.regions.size()) << c.name;
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_NEAR(regions[i].start, c.regions[i].start, 1e-4) << c.name;
            EXPECT_NEAR(regions[i].end, c.regions[i].end, 1e-4) << c.name;
        }
    }
}

TEST(OfflineDiarizer, ClusteringHonoursThresholdAndSpeakerBounds) {
    // Three tight groups along different axes.
    std::vector<OfflineDiarizer::Item> items;
    for (int group = 0; group < 3; ++group)
        for (int k = 0; k < 3; ++k) {
            std::vector<float> v(3, 0.05f * k);
            v[size_t(group)] = 1;
            items.push_back({v, 1});
        }
    const auto groups = [](const std::vector<int>& clusters) {
        return *std::max_element(clusters.begin(), clusters.end()) + 1;
    };
    const struct {
        float threshold;
        std::optional<int> least, most;
        int clusters;
    } cases[] = {
        {0.7f, {}, {}, 3},  // the groups are 1.41 apart
        {0.7f, {}, 2, 2},   // too many: the closest still merge
        {1.5f, {}, {}, 1},
        {1.5f, 2, {}, 2},   // never below the least
        {0.0f, {}, {}, 9},
        {0.0f, {}, 4, 4},
    };
    for (const auto& c : cases) {
        DiarizerConfig config;
        config.clusteringThreshold = c.threshold;
        config.minSpeakers = c.least;
        config.maxSpeakers = c.most;
        const auto clusters = OfflineDiarizer::cluster(items, config);
        EXPECT_EQ(groups(clusters), c.clusters) << c.threshold;
        if (c.clusters == 3) {
            for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(clusters[i], clusters[i / 3 * 3]);
        }
    }
    EXPECT_TRUE(OfflineDiarizer::cluster({}, DiarizerConfig()).empty());
}

TEST(OfflineDiarizer, ShortClustersJoinTheirNearestWhileALongerOneExists) {
    // Weights are seconds. "near" is 0.60 from "a" and 1.41 from "b".
    const OfflineDiarizer::Item a{{1, 0, 0}, 5}, near{{1, 0, 0.7f}, 1}, b{{0, 1, 0}, 5}, shortB{{0, 1, 0}, 1},
        a2{{1, 0.3f, 0}, 5}, far{{0.3f, 1, 0}, 1};
    const struct {
        const char* name;
        std::vector<OfflineDiarizer::Item> items;
        float threshold, shortest;
        std::optional<int> most;
        std::vector<int> clusters;
    } cases[] = {
        {"off: the short one stays apart", {a, near, b}, 0.55f, 0, {}, {0, 1, 2}},
        {"the short one joins its nearest", {a, near, b}, 0.55f, 3, {}, {0, 0, 1}},
        {"long clusters stay apart however far", {a, b}, 0.55f, 6, {}, {0, 1}},
        {"all short: nothing to join", {near, shortB}, 0.55f, 3, {}, {0, 1}},
        {"too many: the closest pair merges", {a, a2, far}, 0, 0, 2, {0, 0, 1}},
        {"too many: a short one goes first", {a, a2, far}, 0, 3, 2, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        DiarizerConfig config;
        config.clusteringThreshold = c.threshold;
        config.minClusterSeconds = c.shortest;
        config.maxSpeakers = c.most;
        EXPECT_EQ(OfflineDiarizer::cluster(c.items, config), c.clusters) << c.name;
    }
}

}  // namespace


