// One person's calls through different calling applications, their voices
// as a call run prints them: the bench ranks the person first and the
// matcher names them, as it does within one codec.
#include "CallPipeline.h"
#include "GeneratedCall.h"
#include "TextLiterals.h"
#include "VoiceBench.h"
#include "VoiceGallery.h"
#include "VoiceMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The remote people take turns of five recordings, `rounds` times over,
// each round from `first` on; the owner answers in between.
AudioFixtures::CallRecipe codecCall(const QStringList& remote, int first, int rounds) {
    const QString owner = s("/usr/share/klettres/es/syllab");
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.gap = 0.5;
    recipe.ownerVoice = owner;
    for (int round = 0; round < rounds; ++round) {
        recipe.lines.push_back(AudioFixtures::folderLine(true, owner, first + 3 * round, 2));
        for (const QString& person : remote) recipe.lines.push_back(AudioFixtures::folderLine(false, person, first + 5 * round, 5));
    }
    recipe.seconds = 20 + 9.0 * rounds * double(remote.size() + 1);
    return recipe;
}

// Each voice of 15 s or more whose speech is mostly one person's, as a sample.
std::vector<VoiceBench::Sample> codecSamples(const AudioFixtures::GeneratedCall& call, const QString& name) {
    const auto voices = CallPipeline::shared().callVoices(call.path, s("sys"));
    EXPECT_TRUE(voices);
    std::vector<VoiceBench::Sample> out;
    for (const VoicePrints::Voice& voice : voices.value_or(std::vector<VoicePrints::Voice>{})) {
        std::map<QString, double> heard;
        double all = 0;
        for (const auto& span : voice.spans)
            for (const AudioFixtures::PlacedLine& line : call.lines)
                if (!line.owner) {
                    const double o = std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
                    heard[line.voice] += o;
                    all += o;
                }
        for (const auto& [person, seconds] : heard)
            if (voice.seconds >= VoiceBench::minSampleSeconds && seconds >= 0.7 * all) {
                VoiceBench::Sample sample;
                sample.call = name;
                sample.person = person;
                sample.label = voice.label;
                sample.seconds = voice.seconds;
                sample.purity = seconds / all;
                sample.embedding = voice.embedding;
                out.push_back(std::move(sample));
            }
    }
    return out;
}

TEST(VoiceBenchCodecs, APersonThroughAnotherCodecIsRankedFirstAndNamed) {
    const QString anna = s("/usr/share/klettres/de/syllab"), ben = s("/usr/share/klettres/fr/alpha");
    for (const QString& folder : {anna, ben, s("/usr/share/klettres/es/syllab")})
        ASSERT_TRUE(QDir(folder).exists()) << "klettres-data is not installed";
    using Codec = AudioFixtures::CallingApp::Codec;
    QTemporaryDir dir;
    // Both people on a laptop's wideband line one day and through Opus the
    // next; the first of them alone on a phone's G.711 line the third.
    const auto first = AudioFixtures::generatedCall(dir.filePath(s("one.m4a")), codecCall({anna, ben}, 0, 6));
    const auto second = AudioFixtures::throughApp(AudioFixtures::generatedCall(dir.filePath(s("two.m4a")), codecCall({anna, ben}, 30, 6)),
                                                  dir.filePath(s("two-opus.m4a")), {Codec::opus, 16, 0});
    const auto third = AudioFixtures::throughApp(AudioFixtures::generatedCall(dir.filePath(s("three.m4a")), codecCall({anna}, 60, 8)),
                                                 dir.filePath(s("three-g711.m4a")), {Codec::g711, 0, 0});
    std::vector<VoiceBench::Sample> gallery = codecSamples(first, s("one"));
    const auto opus = codecSamples(second, s("two"));
    gallery.insert(gallery.end(), opus.begin(), opus.end());
    const auto queries = codecSamples(third, s("three"));
    ASSERT_EQ(gallery.size(), 4u) << "each person once in each of the first two calls";
    ASSERT_EQ(queries.size(), 1u);
    const VoiceBench::Sample& query = queries.front();
    ASSERT_EQ(query.person, anna);

    const auto ranked = VoiceBench::rank(query, gallery, VoiceBench::Scorer::maxCosine);
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked.front().person, anna);

    VoiceGallery known;
    for (const VoiceBench::Sample& sample : gallery) {
        VoiceGallery::Sample kept;
        kept.embedding = sample.embedding;
        kept.call = sample.call;
        kept.label = sample.label;
        known.enroll(kept, sample.person);
    }
    const VoiceMemory::Match match = VoiceMemory::match(query.embedding, known, {});
    ASSERT_FALSE(match.candidates.empty()) << "no one proposed";
    EXPECT_EQ(match.candidates.front().person, anna);
    EXPECT_TRUE(match.confident) << "score " << match.candidates.front().score;
}

}  // namespace
