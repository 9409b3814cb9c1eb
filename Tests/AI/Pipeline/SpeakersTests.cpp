#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "GeneratedCall.h"
#include "Log.h"
#include "SplitMix64.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

QStringList& speakerLogLines() {
    static QStringList lines;
    return lines;
}

std::vector<QJsonObject> speakerJournalRows(const QString& path) {
    std::vector<QJsonObject> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) rows.push_back(QJsonDocument::fromJson(line).object());
    return rows;
}

// Answers what it was given; throws when told to.
class ScriptedDiarizer : public SpeakerDiarizer {
public:
    explicit ScriptedDiarizer(Diarization answer, bool fails = false) : m_answer(std::move(answer)), m_fails(fails) {}
    Diarization process(const std::vector<float>&) override {
        if (m_fails) throw std::runtime_error("the diarizer's models are missing");
        return m_answer;
    }

private:
    Diarization m_answer;
    bool m_fails;
};

DiarizedSegment diarized(const char* speaker, float start, float end) {
    return {QUuid::createUuid(), s(speaker), {1, 0}, start, end, 1};
}

// Voiced frames of a made-up voice: cepstra and a pitch scattered around
// its own, as one Gaussian or class by class.
template <typename Frames = FrameGaussian>
Frames voiceFrames(double pitchHz, float cepstralShift, int count, std::uint64_t seed) {
    SplitMix64 random(seed);
    const auto uniform = [&random] { return (double(random.next() >> 11) + 0.5) / 9007199254740992.0; };
    const auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform()); };
    Frames frames;
    for (int i = 0; i < count; ++i) {
        VoiceFeatures::Frame frame;
        for (int c = 0; c < VoiceFeatures::kCepstra; ++c)
            frame.cepstra[size_t(c)] = float(10 - c + (c % 2 ? cepstralShift : -cepstralShift) + 3 * normal());
        frame.pitchHz = float(pitchHz * std::exp2(0.1 * normal()));
        frames.add(frame);
    }
    return frames;
}

// The shared pipeline with a diarizer of the test's own for the test's length.
struct ScriptedPipeline {
    explicit ScriptedPipeline(Diarization answer, bool fails = false) {
        CallPipeline::shared().setDiarizerFactory([answer, fails](const DiarizerConfig&) {
            return std::make_shared<ScriptedDiarizer>(answer, fails);
        });
    }
    ~ScriptedPipeline() { CallPipeline::shared().setDiarizerFactory({}); }
};

TEST(Speakers, UnitDistance) {
    const struct {
        std::vector<float> a, b;
        float distance;
    } cases[] = {
        {{1, 0}, {3, 0}, 0},
        {{1, 0}, {-2, 0}, 2},
        {{1, 0}, {0, 5}, std::sqrt(2.0f)},
        {{0, 0}, {0, 1}, 1},         // a zero vector stays as it is
        {{1, 0, 9}, {1, 0}, 0.0f},   // over the positions both have: (0.11, 0) against (1, 0)
        {{}, {1}, 0},
    };
    for (const auto& c : cases) {
        if (c.a.size() == 3) {
            const float x = 1 / std::sqrt(82.0f);
            EXPECT_NEAR(CallPipeline::unitDistance(c.a, c.b), 1 - x, 1e-5);
        } else {
            EXPECT_NEAR(CallPipeline::unitDistance(c.a, c.b), c.distance, 1e-6);
        }
    }
}

TEST(Speakers, MergeCloseClustersJoinsGroupsUnderTheSmallestId) {
    const struct {
        const char* name;
        std::map<QString, std::vector<float>> table;
        float maxDistance;
        std::map<QString, QString> merged;
    } cases[] = {
        {"A and C close", {{s("A"), {1, 0}}, {s("B"), {0, 1}}, {s("C"), {1, 0.1f}}}, 0.85f,
         {{s("A"), s("A")}, {s("B"), s("B")}, {s("C"), s("A")}}},
        {"a chain links all", {{s("1"), {1, 0}}, {s("2"), {1, 0.7f}}, {s("3"), {0.7f, 1}}}, 0.65f,
         {{s("1"), s("1")}, {s("2"), s("1")}, {s("3"), s("1")}}},
        {"string order: 10 before 9", {{s("9"), {1, 0}}, {s("10"), {1, 0}}}, 0.5f, {{s("9"), s("10")}, {s("10"), s("10")}}},
        {"exactly at the distance stays apart", {{s("a"), {1, 0}}, {s("b"), {0, 1}}}, std::sqrt(2.0f),
         {{s("a"), s("a")}, {s("b"), s("b")}}},
        {"empty", {}, 0.85f, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::mergeCloseClusters(c.table, c.maxDistance), c.merged) << c.name;
}

TEST(Speakers, LabelFunctions) {
    EXPECT_EQ(CallPipeline::remoteLabels({s("10"), s("9")}, {}),
              (std::map<QString, QString>{{s("10"), s("Remote 1")}, {s("9"), s("Remote 2")}}));
    const struct {
        const char* name;
        QStringList ids;
        std::map<QString, float> levels;
        std::map<QString, QString> labels;
    } cases[] = {
        {"the loudest is the owner", {s("1"), s("2"), s("3")}, {{s("1"), 0.01f}, {s("2"), 0.2f}, {s("3"), 0.05f}},
         {{s("1"), s("Remote 1")}, {s("2"), s("Mic")}, {s("3"), s("Remote 2")}}},
        {"all quiet: the first", {s("1"), s("2")}, {{s("1"), 0}, {s("2"), 0}},
         {{s("1"), s("Mic")}, {s("2"), s("Remote 1")}}},
        {"a tie: the earlier", {s("2"), s("1")}, {{s("1"), 0.1f}, {s("2"), 0.1f}},
         {{s("2"), s("Mic")}, {s("1"), s("Remote 1")}}},
        {"missing level counts 0", {s("a"), s("b")}, {{s("b"), 0.3f}}, {{s("b"), s("Mic")}, {s("a"), s("Remote 1")}}},
        {"none", {}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::micFallbackLabels(c.ids, c.levels), c.labels) << c.name;
}

TEST(Speakers, CloudWordsLabelledInOrderOfFirstWord) {
    const std::vector<ScribeWord> words = {
        {s("later"), 5.0, 5.4, s("speaker_0")}, {s("first"), 1.0, 1.5, s("speaker_1")},
        {s("nobody"), 2.0, 2.5, std::nullopt},  {s("again"), 6.0, 6.5, s("speaker_1")},
        {s("point"), 8.0, 8.0, s("speaker_0")},
    };
    EXPECT_EQ(CallPipeline::scribeRemoteLabels(words),
              (std::map<QString, QString>{{s("speaker_1"), s("Remote 1")}, {s("speaker_0"), s("Remote 2")}}));
    const auto assign = CallPipeline::scribeSpeakerAssigner(words, s("fallback"));
    ASSERT_TRUE(assign);
    const struct {
        float start, end;
        const char* label;
    } queries[] = {
        {1.2f, 1.2f, "Remote 1"},  // zero length inside a word
        {5.4f, 6.0f, "fallback"},  // touches two words at their edges only
        {4.0f, 5.2f, "Remote 2"},
        {5.2f, 6.5f, "Remote 1"},  // 0.2 s of "later", then 0.5 s of "again"
        {8.0f, 8.0f, "Remote 2"},  // inside a zero-length word
        {2.0f, 2.5f, "fallback"},  // the word without a speaker gives nothing
    };
    for (const auto& q : queries) EXPECT_EQ((*assign)(q.start, q.end), s(q.label)) << q.start << "-" << q.end;
    EXPECT_FALSE(CallPipeline::scribeSpeakerAssigner({{s("x"), 0, 1, std::nullopt}}, s("Remote 1")));
    EXPECT_FALSE(CallPipeline::scribeSpeakerAssigner({}, s("Remote 1")));
}

TEST(Speakers, DiarizedChannelMergesKeepsLabelsAndAssigns) {
    Diarization answer;
    answer.speakers = std::map<QString, std::vector<float>>{
        {s("A"), {1, 0}}, {s("B"), {0, 1}}, {s("C"), {1, 0.1f}}};
    answer.segments = {diarized("A", 0, 10), diarized("B", 10, 26), diarized("C", 26, 32), diarized("D", 40, 44)};
    ScriptedPipeline pipeline(answer);
    QTemporaryDir dir;
    const QString journal = dir.filePath(s("journal.jsonl"));
    const auto result = CallPipeline::shared().diarizeChannel({}, CallPipeline::remoteLabels, s("sys"), false, 15, 0.85f);
    EXPECT_EQ(result.rawClusters, 3);
    EXPECT_EQ(result.mergedClusters, 2);
    // A has 16 s with C; B 16 s; D (no centroid) 4 s is set aside.
    EXPECT_EQ(result.labels, (std::map<QString, QString>{{s("A"), s("Remote 1")}, {s("B"), s("Remote 2")}}));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[2].speakerId, s("A"));
    EXPECT_NE(result.segments[0].id, answer.segments[0].id);  // fresh ids
    ASSERT_EQ(result.voices.size(), 2u);
    EXPECT_EQ(result.voices[0].clusters, (std::vector<QString>{s("A"), s("C")}));
    EXPECT_EQ(result.voices[0].spans.size(), 2u);
    EXPECT_DOUBLE_EQ(result.voices[0].seconds, 16.0);
    EXPECT_EQ(result.settings.engine, OfflineDiarizer::engineName());
    EXPECT_DOUBLE_EQ(result.settings.mergeDistance, double(0.85f));
    EXPECT_DOUBLE_EQ(result.settings.clusteringThreshold,
                     double(CallPipeline::systemDiarizerConfig().clusteringThreshold));
    EXPECT_EQ(result.settings.maxSpeakers, 4);
    EXPECT_FALSE(result.settings.minSpeakers);

    const auto speakers = CallPipeline::shared().speakerAssigner({}, CallPipeline::remoteLabels, s("Remote 1"),
                                                                 s("sys"), false, 15, 0.85f, journal);
    ASSERT_TRUE(speakers);
    const struct {
        float start, end;
        const char* label;
    } queries[] = {
        {9.7f, 10.5f, "Remote 2"},  // 0.3 s of A, 0.5 s of B
        {9.5f, 10.5f, "Remote 1"},  // equal: the earlier segment
        {33, 35, "Remote 1"},       // nothing there: the fallback
        {41, 42, "Remote 1"},       // a speaker set aside: the fallback
        {27, 28, "Remote 1"},       // C is A now
    };
    for (const auto& q : queries) EXPECT_EQ(speakers->assign(q.start, q.end), s(q.label)) << q.start;
    const auto rows = speakerJournalRows(journal);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(s("event")).toString(), s("clusters-merged"));
    EXPECT_EQ(rows[0].value(s("from")).toInt(), 3);
    EXPECT_EQ(rows[0].value(s("to")).toInt(), 2);
    EXPECT_NEAR(rows[0].value(s("maxDistance")).toDouble(), 0.85, 1e-6);
}

// A speaker under the shortest cluster seconds is no speaker of its own
// while another reaches them: its speech is the nearest kept voice's, found
// class by class where both have voiced frames and by the centroids where
// not, never the first speaker's for want of a label. When no speaker
// reaches them, every one keeps its label.
TEST(Speakers, ShortSpeakersFoldIntoTheNearestKeptVoice) {
    const auto low = voiceFrames<VoiceClassStats>(110, 0, 3000, 1), high = voiceFrames<VoiceClassStats>(220, 4, 3000, 2);
    const std::vector<float> piece1{0.1f, 1, 0}, piece2{0, 1, 0.1f}, piece3{0.05f, 1, -0.05f};
    const struct {
        const char* name;
        std::vector<DiarizedSegment> segments;
        std::map<QString, std::vector<float>> centroids;
        std::map<QString, VoiceClassStats> classes;
        std::map<QString, QString> labels;
        std::vector<std::pair<float, const char*>> heard;  // a moment, and the label the assigner gives it
    } cases[] = {
        {"14.9 s far from 15 s", {diarized("1", 0, 15), diarized("2", 15, 29.9f)}, {{s("1"), {1, 0}}, {s("2"), {0, 1}}}, {},
         {{s("1"), s("Remote 1")}}, {{20, "Remote 1"}}},
        {"nearer the second of two", {diarized("1", 0, 20), diarized("2", 20, 40), diarized("3", 40, 50)},
         {{s("1"), {1, 0}}, {s("2"), {0, 1}}, {s("3"), {0.3f, 1}}}, {}, {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}},
         {{45, "Remote 2"}, {10, "Remote 1"}}},
        {"two short ones, far from each other", {diarized("1", 0, 30), diarized("2", 30, 40), diarized("3", 40, 52)},
         {{s("1"), {1, 0, 0}}, {s("2"), {0, 1, 0}}, {s("3"), {0, 0, 1}}}, {}, {{s("1"), s("Remote 1")}},
         {{35, "Remote 1"}, {45, "Remote 1"}}},
        {"nearer the second by the centroids, the first class by class",
         {diarized("1", 0, 20), diarized("2", 20, 40), diarized("3", 40, 50)},
         {{s("1"), {1, 0}}, {s("2"), {0, 1}}, {s("3"), {0.3f, 1}}},
         {{s("1"), low}, {s("2"), high}, {s("3"), voiceFrames<VoiceClassStats>(110, 0, 800, 3)}},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{45, "Remote 1"}}},
        {"no frames of its own: by the centroids", {diarized("1", 0, 20), diarized("2", 20, 40), diarized("3", 40, 50)},
         {{s("1"), {1, 0}}, {s("2"), {0, 1}}, {s("3"), {0.3f, 1}}}, {{s("1"), low}, {s("2"), high}},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{45, "Remote 2"}}},
        {"all short", {diarized("1", 0, 10), diarized("2", 10, 14.9f)}, {{s("1"), {1, 0}}, {s("2"), {1, 0.01f}}}, {},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{12, "Remote 2"}}},
        // Short ones nearer one another than any kept voice are one person
        // heard in pieces: a speaker of their own once they reach 15 s together.
        {"three pieces of 10 s beside a louder voice",
         {diarized("1", 0, 60), diarized("2", 60, 70), diarized("3", 70, 80), diarized("4", 80, 91)},
         {{s("1"), {1, 0, 0}}, {s("2"), piece1}, {s("3"), piece2}, {s("4"), piece3}}, {},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{10, "Remote 1"}, {65, "Remote 2"}, {75, "Remote 2"}, {85, "Remote 2"}}},
        {"pieces together under 15 s", {diarized("1", 0, 60), diarized("2", 60, 67), diarized("3", 67, 74)},
         {{s("1"), {1, 0, 0}}, {s("2"), piece1}, {s("3"), piece2}}, {}, {{s("1"), s("Remote 1")}},
         {{63, "Remote 1"}, {70, "Remote 1"}}},
        {"pieces nearer the voice than one another", {diarized("1", 0, 60), diarized("2", 60, 70), diarized("3", 70, 80)},
         {{s("1"), {1, 0, 0}}, {s("2"), {1, 0.6f, 0}}, {s("3"), {1, 0, 0.6f}}}, {}, {{s("1"), s("Remote 1")}},
         {{65, "Remote 1"}, {75, "Remote 1"}}},
        {"what is left of the pieces folds into the nearest voice",
         {diarized("1", 0, 60), diarized("2", 60, 70), diarized("3", 70, 80), diarized("4", 80, 86)},
         {{s("1"), {1, 0, 0}}, {s("2"), piece1}, {s("3"), piece2}, {s("4"), {1, -0.1f, 0}}}, {},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{65, "Remote 2"}, {75, "Remote 2"}, {83, "Remote 1"}}},
        {"pieces class by class", {diarized("1", 0, 60), diarized("2", 60, 70), diarized("3", 70, 80)},
         {{s("1"), piece1}, {s("2"), {1, 0, 0}}, {s("3"), {0, 0, 1}}},
         {{s("1"), low}, {s("2"), voiceFrames<VoiceClassStats>(200, 3, 800, 2)}, {s("3"), voiceFrames<VoiceClassStats>(240, 4, 800, 3)}},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{10, "Remote 1"}, {65, "Remote 2"}, {75, "Remote 2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Diarization answer;
        answer.segments = c.segments;
        answer.speakers = c.centroids;
        answer.voiceClasses = c.classes;
        ScriptedPipeline pipeline(answer);
        // Merging off, so that closeness is the short speakers' own rule.
        const auto result = CallPipeline::shared().diarizeChannel({}, CallPipeline::remoteLabels, s("sys"), false,
                                                                  CallPipeline::systemMinClusterSeconds, 0);
        EXPECT_EQ(result.labels, c.labels);
        EXPECT_EQ(result.voices.size(), c.labels.size());
        for (const auto& decision : result.shortSpeakers) EXPECT_TRUE(decision.folded) << decision.id.toStdString();
        const auto speakers = CallPipeline::shared().speakerAssigner({}, CallPipeline::remoteLabels, s("Remote 1"), s("sys"),
                                                                     false, CallPipeline::systemMinClusterSeconds, 0);
        ASSERT_TRUE(speakers);
        for (const auto& [at, label] : c.heard) EXPECT_EQ(speakers->assign(at, at + 0.5f), s(label)) << at;
    }
}

// Clusters are one speaker when their frames are one voice, however far
// apart their mean vectors lie: one Gaussian describes them about as well
// as two. Two voices stay two when their frames differ, in the cepstra or
// in the pitch alone, and clusters with too few voiced frames are not judged.
TEST(Speakers, ClustersWhoseFramesAreOneVoiceAreOneSpeaker) {
    const FrameGaussian voice = voiceFrames(120, 0, 3000, 1);
    const struct {
        const char* name;
        std::vector<DiarizedSegment> segments;
        std::map<QString, FrameGaussian> frames;
        std::map<QString, QString> labels;
        std::vector<std::pair<float, const char*>> heard;
        std::vector<QString> firstVoiceClusters;
        int sameVoice;
    } cases[] = {
        {"a short part of one voice", {diarized("1", 0, 30), diarized("2", 30, 39)},
         {{s("1"), voice}, {s("2"), voiceFrames(120, 0, 900, 2)}}, {{s("1"), s("Remote 1")}},
         {{35, "Remote 1"}, {10, "Remote 1"}}, {s("1"), s("2")}, 1},
        {"two long halves of one voice", {diarized("1", 0, 40), diarized("2", 40, 80)},
         {{s("1"), voice}, {s("2"), voiceFrames(120, 0, 3000, 2)}}, {{s("1"), s("Remote 1")}}, {{60, "Remote 1"}},
         {s("1"), s("2")}, 1},
        {"another voice of that pitch", {diarized("1", 0, 30), diarized("2", 30, 50)},
         {{s("1"), voice}, {s("2"), voiceFrames(120, 3, 900, 2)}}, {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}},
         {{35, "Remote 2"}}, {s("1")}, 0},
        {"the same cepstra at another pitch", {diarized("1", 0, 30), diarized("2", 30, 50)},
         {{s("1"), voice}, {s("2"), voiceFrames(160, 0, 900, 2)}}, {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}},
         {{35, "Remote 2"}}, {s("1")}, 0},
        {"too few voiced frames to tell", {diarized("1", 0, 30), diarized("2", 30, 50)},
         {{s("1"), voice}, {s("2"), voiceFrames(120, 0, 150, 2)}}, {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}},
         {{35, "Remote 2"}}, {s("1")}, 0},
        {"the first and the third of three", {diarized("1", 0, 30), diarized("2", 30, 60), diarized("3", 60, 90)},
         {{s("1"), voice}, {s("2"), voiceFrames(200, 0, 3000, 2)}, {s("3"), voiceFrames(120, 0, 3000, 3)}},
         {{s("1"), s("Remote 1")}, {s("2"), s("Remote 2")}}, {{75, "Remote 1"}, {45, "Remote 2"}}, {s("1"), s("3")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Diarization answer;
        answer.segments = c.segments;
        // Centroids far apart: only the frames can join them.
        answer.speakers = std::map<QString, std::vector<float>>{
            {s("1"), {1, 0, 0}}, {s("2"), {0, 1, 0}}, {s("3"), {0, 0, 1}}};
        for (auto it = answer.speakers->begin(); it != answer.speakers->end();)
            it = c.frames.count(it->first) ? std::next(it) : answer.speakers->erase(it);
        answer.voicedFrames = c.frames;
        ScriptedPipeline pipeline(answer);
        const auto result = CallPipeline::shared().diarizeChannel({}, CallPipeline::remoteLabels, s("sys"), false,
                                                                  CallPipeline::systemMinClusterSeconds,
                                                                  CallPipeline::systemMergeDistance);
        EXPECT_EQ(result.labels, c.labels);
        EXPECT_EQ(result.sameVoiceMerges, c.sameVoice);
        ASSERT_FALSE(result.voices.empty());
        EXPECT_EQ(result.voices[0].clusters, c.firstVoiceClusters);

        QTemporaryDir dir;
        const QString journal = dir.filePath(s("journal.jsonl"));
        const auto speakers = CallPipeline::shared().speakerAssigner({}, CallPipeline::remoteLabels, s("Remote 1"), s("sys"),
                                                                     false, CallPipeline::systemMinClusterSeconds,
                                                                     CallPipeline::systemMergeDistance, journal);
        ASSERT_TRUE(speakers);
        for (const auto& [at, label] : c.heard) EXPECT_EQ(speakers->assign(at, at + 0.5f), s(label)) << at;
        const auto rows = speakerJournalRows(journal);
        ASSERT_EQ(rows.size(), c.sameVoice > 0 ? 1u : 0u);
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].value(s("sameVoice")).toInt(), c.sameVoice);
        }
    }
}

// A folded speaker's speech is heard as its host's, but the host's voice
// print stays the host's own: neither its seconds nor its spans take it in.
TEST(Speakers, AFoldedSpeakerLeavesItsHostsPrintAlone) {
    Diarization answer;
    answer.segments = {diarized("1", 0, 20), diarized("2", 20, 28)};
    answer.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}, {s("2"), {1, 0.1f}}};
    ScriptedPipeline pipeline(answer);
    const auto result =
        CallPipeline::shared().diarizeChannel({}, CallPipeline::remoteLabels, s("sys"), false, 15, 0);
    ASSERT_EQ(result.shortSpeakers.size(), 1u);
    EXPECT_TRUE(result.shortSpeakers[0].folded);
    EXPECT_EQ(result.shortSpeakers[0].nearest, s("1"));
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[1].speakerId, s("1"));
    ASSERT_EQ(result.voices.size(), 1u);
    EXPECT_DOUBLE_EQ(result.voices[0].seconds, 20.0);
    EXPECT_EQ(result.voices[0].clusters, std::vector<QString>{s("1")});
    EXPECT_EQ(result.voices[0].spans.size(), 1u);
}

TEST(Speakers, TheMicrophoneChannelFindsItsOwnerByLevel) {
    Diarization answer;
    answer.segments = {diarized("1", 0, 6), diarized("2", 6, 12), diarized("3", 12, 14)};
    answer.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}, {s("2"), {0, 1}}, {s("3"), {1, 1}}};
    // One voice's frames everywhere: the microphone's owner and others are never joined by them.
    for (const char* id : {"1", "2", "3"}) answer.voicedFrames[s(id)] = voiceFrames(120, 0, 600, 7);
    ScriptedPipeline pipeline(answer);
    std::vector<float> audio(16000 * 14, 0.01f);
    std::fill(audio.begin() + 16000 * 6, audio.begin() + 16000 * 12, 0.3f);  // speaker 2 is loud
    std::fill(audio.begin() + 16000 * 12, audio.end(), 0.9f);                 // 3 is louder but under 5 s
    const auto result =
        CallPipeline::shared().diarizeChannel(audio, CallPipeline::micFallbackLabels, s("mic"), true, 0, 0);
    EXPECT_EQ(result.labels, (std::map<QString, QString>{
                                 {s("1"), s("Remote 1")}, {s("2"), s("Mic")}, {s("3"), s("Remote 2")}}));
    EXPECT_EQ(result.rawClusters, 3);
    EXPECT_EQ(result.mergedClusters, 3);  // no merging on the microphone
    EXPECT_EQ(result.settings.minSpeakers, 2);
    ASSERT_FALSE(result.voices.empty());
    EXPECT_EQ(result.voices[0].label, s("Mic"));
    EXPECT_EQ(result.voices[0].channel, s("mic"));
}

TEST(Speakers, AFailingDiarizerIsLoggedAndGivesNoAssigner) {
    ScriptedPipeline pipeline({}, true);
    speakerLogLines().clear();
    Log::setSink([](const QString& line) { speakerLogLines() << line; });
    const auto speakers =
        CallPipeline::shared().speakerAssigner({}, CallPipeline::remoteLabels, s("Remote 1"), s("sys"), false, 15, 0.85f);
    Log::setSink(nullptr);
    EXPECT_FALSE(speakers);
    EXPECT_EQ(speakerLogLines(),
              QStringList{s("Quillory: diarization unavailable, single speaker assumed: the diarizer's models are missing")});
}

// Sentences of an office's week, no two alike.
QStringList officeSentences() {
    return {
        s("The shipment left the warehouse on time this morning, and the team checked every box."),
        s("Our accountant finally sent the corrected figures for the spring quarter yesterday."),
        s("The new printer in the small office jammed twice again before lunch today."),
        s("Most of the visitors from the harbour project arrived early for the meeting."),
        s("The heating in the meeting room was repaired on Tuesday by the electrician."),
        s("Somebody moved the spare parts to the shelf behind the stairs last week."),
        s("We should order more envelopes before the big mailing goes out next month."),
        s("The parking rules change on Monday, so please read the notice at the gate."),
        s("I booked the large room for Thursday afternoon, from two until four."),
        s("The auditors asked for copies of every contract we signed last year."),
        s("Please remind the night shift to lock the side door when they leave."),
        s("The new intern starts on Wednesday and will sit next to the window."),
    };
}

// The system channel of a generated call as a call run diarizes it.
CallPipeline::ChannelDiarization systemSpeakers(const AudioFixtures::GeneratedCall& call) {
    ChannelLoader::Pair pair = ChannelLoader::loadPair(call.path);
    const std::vector<float> sys = CallPipeline::cancelEchoes(std::move(pair.first), std::move(pair.second)).sys;
    CallPipeline::shared().setDiarizerFactory({});
    return CallPipeline::shared().diarizeChannel(sys, CallPipeline::remoteLabels, s("sys"), false,
                                                 CallPipeline::systemMinClusterSeconds, CallPipeline::systemMergeDistance);
}

// Two voices take turns, and one of them says one sentence of its own again
// and again, 50 s in all: its windows of that sentence make a cluster of
// their own, by its words, which sits in the classes of its voice.
TEST(Speakers, ASentenceSaidAgainAndAgainStaysWithItsVoice) {
    const QStringList said = officeSentences();
    const QString again = s("Judging by the numbers, the printer supplier forgot the password for the router again.");
    const QString voices[] = {AudioFixtures::kRemoteVoiceA, AudioFixtures::kRemoteVoiceB};
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.gap = 0.5;
    recipe.seconds = 200;
    recipe.lines.push_back({true, s("Hello both, thanks for calling in this morning.")});
    int repeated = 0;
    for (int round = 0; round < 2; ++round)
        for (qsizetype i = 0; i < said.size(); ++i) {
            recipe.lines.push_back({false, said[(i + round * 5) % said.size()], {}, voices[i % 2]});
            if (i % 2 == 0 && repeated < 12) {
                recipe.lines.push_back({false, again, {}, voices[0]});
                ++repeated;
            }
            if (i % 3 == 2) recipe.lines.push_back({true, s("Right, go on.")});
        }
    QTemporaryDir dir;
    const auto call = AudioFixtures::generatedCall(dir.filePath(s("again.m4a")), recipe);
    const auto result = systemSpeakers(call);
    // Each voice's speech, its sentence said again apart, by label.
    std::map<QString, std::map<QString, double>> heard;
    for (const VoicePrints::Voice& voice : result.voices)
        for (const auto& span : voice.spans)
            for (const AudioFixtures::PlacedLine& line : call.lines) {
                if (line.owner) continue;
                const QString who = line.voice + (line.text == again ? s(", said again") : QString());
                heard[who][voice.label] += std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
            }
    const auto mostly = [&](const QString& who) {
        QString label;
        double most = 0, all = 0;
        for (const auto& [l, seconds] : heard[who]) {
            all += seconds;
            if (seconds > most) most = seconds, label = l;
        }
        EXPECT_GT(most, 0.9 * all) << who.toStdString();
        return label;
    };
    EXPECT_EQ(result.voices.size(), 2u);
    EXPECT_EQ(mostly(voices[0] + s(", said again")), mostly(voices[0]));
    EXPECT_NE(mostly(voices[0]), mostly(voices[1]));
}

}  // namespace

namespace {

// Each remote voice's seconds under each label of a channel's diarization.
std::map<QString, std::map<QString, double>> heardByLabel(const CallPipeline::ChannelDiarization& result,
                                                          const AudioFixtures::GeneratedCall& call) {
    std::map<QString, std::map<QString, double>> heard;
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        if (line.owner) continue;
        heard[line.voice];
        for (const DiarizedSegment& segment : result.segments)
            if (const auto label = result.labels.find(segment.speakerId); label != result.labels.end())
                heard[line.voice][label->second] +=
                    std::max(0.0, std::min(double(segment.end), line.end) - std::max(double(segment.start), line.start));
    }
    return heard;
}

}  // namespace

// Two real speakers take turns on the remote side, one of them 15 dB under
// the other, with nothing but digital silence between their turns: the
// quieter one's letters are speech, not the floor the louder one's are heard
// above, and stay under a label of their own.
TEST(Speakers, ARecordedSpeakerFifteenDecibelsUnderTheOtherKeepsTheirOwnLabel) {
    const QString loud = s("/usr/share/klettres/de/syllab"), quiet = s("/usr/share/klettres/en_GB/alpha"),
                  owner = s("/usr/share/klettres/es/syllab");
    ASSERT_TRUE(QDir(loud).exists() && QDir(quiet).exists() && QDir(owner).exists()) << "klettres-data is not installed";
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.gap = 0.5;
    recipe.ownerVoice = owner;
    for (int round = 0; round < 9; ++round) {
        recipe.lines.push_back(AudioFixtures::folderLine(true, owner, 3 * round, 2));
        recipe.lines.push_back(AudioFixtures::folderLine(false, loud, 5 * round, 5));
        recipe.lines.push_back(AudioFixtures::folderLine(false, quiet, 5 * round, 5, -15));
    }
    recipe.seconds = 110;
    QTemporaryDir dir;
    const auto call = AudioFixtures::generatedCall(dir.filePath(s("quiet.m4a")), recipe);
    const auto result = systemSpeakers(call);
    const auto heard = heardByLabel(result, call);
    const auto mainLabel = [&](const QString& voice, double leastShare) {
        QString label;
        double most = 0, all = 0;
        for (const AudioFixtures::PlacedLine& line : call.lines)
            if (line.voice == voice) all += line.end - line.start;
        for (const auto& [l, seconds] : heard.at(voice))
            if (seconds > most) most = seconds, label = l;
        EXPECT_GE(most, leastShare * all) << voice.toStdString() << ": " << most << " s of " << all << " s under " << label.toStdString();
        return label;
    };
    EXPECT_EQ(result.labels.size(), 2u);
    EXPECT_NE(mainLabel(quiet, 0.9), mainLabel(loud, 0.9));
}

// Two long voices and a real short speaker of 8 s who sounds like one of
// them (festival's kal and ked: one accent, about one pitch): too short to
// be a speaker of their own, the short one's speech goes to the voice it
// lies nearest class by class, not to whoever is the first label.
TEST(Speakers, AShortSpeakerBesideTwoLongVoicesGoesToTheNearestOfThem) {
    const QString kal = s("festival:kal_diphone"), slt = s("festival:cmu_us_slt_arctic_hts"),
                  ked = s("festival:ked_diphone");
    const QStringList said = officeSentences().mid(0, 8);
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.gap = 0.5;
    recipe.seconds = 150;
    for (qsizetype i = 0; i < said.size(); ++i) {
        recipe.lines.push_back({true, s("Right, go on.")});
        recipe.lines.push_back({false, said[i], {}, kal});
        recipe.lines.push_back({false, said[(i + 3) % said.size()], {}, slt});
        if (i % 4 == 1) recipe.lines.push_back({false, said[(i + 5) % said.size()], {}, ked});
    }
    QTemporaryDir dir;
    const auto call = AudioFixtures::generatedCall(dir.filePath(s("family.m4a")), recipe);
    const auto result = systemSpeakers(call);
    const auto heard = heardByLabel(result, call);
    std::map<QString, QString> mainOf;
    double kedSeconds = 0;
    for (const AudioFixtures::PlacedLine& line : call.lines)
        if (line.voice == ked) kedSeconds += line.end - line.start;
    ASSERT_GE(kedSeconds, 7.0);
    ASSERT_LE(kedSeconds, 13.0);
    for (const auto& [voice, byLabel] : heard) {
        double most = 0;
        for (const auto& [label, seconds] : byLabel)
            if (seconds > most) most = seconds, mainOf[voice] = label;
    }
    EXPECT_EQ(result.labels.size(), 2u);
    EXPECT_EQ(mainOf[ked], mainOf[kal]);
    EXPECT_NE(mainOf[kal], mainOf[slt]);
}

namespace {

// Whole sentences one professional voice recorded for Debian's telephony
// prompts (a folder of GSM files), the prompts of 1 to 10 s in name order.
QStringList promptFiles(const QString& folder) {
    QStringList files;
    for (const QFileInfo& file : QDir(folder).entryInfoList({s("*.gsm")}, QDir::Files, QDir::Name)) {
        const double seconds = double(file.size()) / 1650;  // 13.2 kbit/s
        if (seconds >= 1 && seconds <= 10 && !file.baseName().contains(s("tone")) && !file.baseName().contains(s("beep")))
            files << file.absoluteFilePath();
    }
    return files;
}

// One remote person reads the prompts to the owner, one to three at a
// time, every `step`-th from `first` on, about `seconds` in all; the owner
// (letters of klettres) answers after two lines in three.
AudioFixtures::CallRecipe sentenceCall(const QStringList& prompts, int first, int step, double seconds) {
    const QString owner = s("/usr/share/klettres/es/syllab");
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.gap = 0.5;
    recipe.ownerVoice = owner;
    double said = 0;
    for (int round = 0, at = first; said < seconds; ++round) {
        AudioFixtures::CallLine line(false, QString(), {}, s("remote"));
        QStringList names;
        for (int k = 0; k < 1 + (round + 1) % 3; ++k, at += step) {
            const QFileInfo file(prompts[at % prompts.size()]);
            line.recordings << file.absoluteFilePath();
            names << file.completeBaseName();
            said += double(file.size()) / 1650;
        }
        line.text = names.join(QLatin1Char(' '));
        recipe.lines.push_back(line);
        if (round % 3 != 2) recipe.lines.push_back(AudioFixtures::folderLine(true, owner, 2 * round, 1 + round % 2));
    }
    recipe.seconds = std::ceil(1.6 * said + 20);
    return recipe;
}

}  // namespace

// A real person reads whole sentences to the owner for four minutes, and
// the diarizer leaves a cluster of 8 s of their voice beside the main one:
// too short to be a speaker of its own, it is that voice, under its label.
TEST(Speakers, APersonsShortClusterOfSentencesStaysUnderTheirLabel) {
    const QString folder = s("/usr/share/asterisk/sounds/es");
    ASSERT_TRUE(QDir(folder).exists()) << "asterisk-prompt-es-co is not installed";
    ASSERT_TRUE(QDir(s("/usr/share/klettres/es/syllab")).exists()) << "klettres-data is not installed";
    QTemporaryDir dir;
    const auto call = AudioFixtures::generatedCall(dir.filePath(s("sentences.m4a")), sentenceCall(promptFiles(folder), 65, 4, 150));
    const auto result = systemSpeakers(call);
    ASSERT_FALSE(result.shortSpeakers.empty()) << "the diarizer left no short cluster: the call no longer shows the case";
    EXPECT_EQ(result.labels.size(), 1u);
    const auto heard = heardByLabel(result, call);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.begin()->second.size(), 1u) << "the voice's speech lies under more than one label";
}

