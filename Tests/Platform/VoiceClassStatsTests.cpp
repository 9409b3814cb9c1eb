#include "GeneratedCall.h"
#include "OfflineDiarizer.h"
#include "TextLiterals.h"
#include "VoiceClassStats.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QStringList kFirst = {
    s("Our supplier in Lisbon raised the price of cardboard again this month."),
    s("I asked for a quote from two other companies before we sign anything."),
    s("The samples should arrive on Thursday, together with the new invoices."),
    s("If the quality is fine we can switch suppliers before the summer."),
    s("Let me know whether the finance team wants to see the numbers first."),
    s("The warehouse in the north is almost full, so we rented extra space."),
};
const QStringList kSecond = {
    s("The garden behind the office needs a new fence before the winter storms."),
    s("Somebody left the side gate open and the neighbour's dog came through."),
    s("I will call the carpenter tomorrow morning and ask about his prices."),
    s("Maybe we can paint the benches in the same colour as the new fence."),
    s("Please put the keys back in the drawer when you leave tonight."),
    s("The bus to the station was late again, so I walked the last mile."),
};

// The system channel of a call in which `voice` says `texts` alone.
struct Channel {
    std::vector<VoiceFeatures::Frame> frames;
    VoiceClassStats stats;
};

Channel channelOf(const QTemporaryDir& dir, const QString& voice, const QStringList& texts) {
    AudioFixtures::CallRecipe recipe;
    for (const QString& text : texts) recipe.lines.push_back({false, text, {}, voice});
    recipe.seconds = 5.0 * double(texts.size()) + 2;
    recipe.sampleRate = 16000;
    QString name = voice + QString::number(qHash(texts.join(u' '))) + s(".wav");
    name.replace(u'+', u'_').replace(u':', u'_').replace(u'#', u'_');
    const auto call = AudioFixtures::generatedCall(dir.filePath(name), recipe);
    Channel channel;
    std::vector<float> samples = AudioFixtures::channelSamples(call.path, 1, 16000);
    channel.frames = VoiceFeatures::frames(samples);
    for (const auto& line : call.lines)
        channel.stats.addStretch(channel.frames, size_t(line.start * 100), size_t(line.end * 100));
    return channel;
}

}  // namespace

// A voice's print holds what sets the voice apart, whatever it says; its
// frames, class by class, read one voice where it says one thing again.
TEST(VoiceClassStats, APrintKeepsTheVoiceAndNotTheWords) {
    QTemporaryDir dir;
    const QString voices[] = {AudioFixtures::kRemoteVoiceA, AudioFixtures::kRemoteVoiceB, s("flite:awb"),
                              s("flite:awb#+300")};
    std::vector<std::vector<float>> first, second;
    std::vector<VoiceClassStats> statsFirst, again;
    for (const QString& voice : voices) {
        SCOPED_TRACE(voice.toStdString());
        const Channel a = channelOf(dir, voice, kFirst);
        const Channel b = channelOf(dir, voice, kSecond);
        first.push_back(a.stats.print());
        second.push_back(b.stats.print());
        ASSERT_EQ(first.back().size(), size_t(VoiceClassStats::kPrintDims));
        EXPECT_FLOAT_EQ(first.back().back(), VoiceClassStats::kAnchor);
        statsFirst.push_back(a.stats);
        // One sentence said four times over.
        again.push_back(channelOf(dir, voice, {kSecond[0], kSecond[0], kSecond[0], kSecond[0]}).stats);

        // Counts pool exactly: both calls' frames together are the two tallies added.
        VoiceClassStats both = a.stats;
        both += b.stats;
        EXPECT_DOUBLE_EQ(both.count(), a.stats.count() + b.stats.count());
    }
    for (size_t v = 0; v < std::size(voices); ++v) {
        SCOPED_TRACE(voices[v].toStdString());
        const double own = OfflineDiarizer::unitAngle(first[v], second[v]);
        const double sameSaid = VoiceClassStats::distance(again[v], statsFirst[v]);
        for (size_t w = 0; w < std::size(voices); ++w) {
            if (w == v) continue;
            SCOPED_TRACE(voices[w].toStdString());
            // Other words by the same voice lie far nearer than the same words by another.
            EXPECT_LT(own * 2.5, OfflineDiarizer::unitAngle(first[v], second[w]));
            EXPECT_LT(sameSaid * 1.5, VoiceClassStats::distance(again[v], statsFirst[w]));
        }
    }
}

// Which of a voice's frames count does not move with how loud its partner
// is: a partner 12 dB louder moves a print a fifth of what other words do.
TEST(VoiceClassStats, AVoicesPrintStaysPutBesideALouderPartner) {
    QTemporaryDir dir;
    const Channel voice = channelOf(dir, AudioFixtures::kRemoteVoiceA, kFirst);
    const Channel partner = channelOf(dir, AudioFixtures::kRemoteVoiceB, kSecond);
    const Channel other = channelOf(dir, AudioFixtures::kRemoteVoiceA, kSecond);
    DiarizerConfig config;
    config.clusteringThreshold = 0.14f;
    config.maxWindowSeconds = 5;
    const auto printBeside = [&](float louder) {
        std::vector<VoiceFeatures::Frame> both = voice.frames;
        for (VoiceFeatures::Frame frame : partner.frames) {
            frame.levelDB += louder;
            both.push_back(frame);
        }
        const Diarization d = OfflineDiarizer(config).process(both);
        // The voice's own clusters: those that speak before the partner does.
        VoiceClassStats own;
        for (const auto& [id, stats] : d.voiceClasses) {
            bool first = true;
            for (const DiarizedSegment& segment : d.segments)
                if (segment.speakerId == id && segment.end * 100 > float(voice.frames.size())) first = false;
            if (first) own += stats;
        }
        return own.print();
    };
    const std::vector<float> even = printBeside(0), loud = printBeside(12);
    ASSERT_FALSE(even.empty());
    // Far less than what other words by the same voice move it.
    EXPECT_LT(OfflineDiarizer::unitAngle(even, loud) * 5, OfflineDiarizer::unitAngle(voice.stats.print(), other.stats.print()));
    EXPECT_TRUE(VoiceClassStats().print().empty());
    EXPECT_TRUE(std::isnan(VoiceClassStats::distance(voice.stats, VoiceClassStats())));
}
