#include "CallPipeline.h"
#include "EchoCanceller.h"
#include "GeneratedCall.h"
#include "Log.h"
#include "SpeechGate.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Turn = CallPipeline::Turn;
constexpr int kRate = 16000;

// What a recogniser would return for a placed line: one segment whose words
// share the line's time evenly, moved by `shift` seconds.
RecognisedSegment recognised(const QString& text, double start, double end, double shift = 0) {
    RecognisedSegment segment;
    segment.start = float(start + shift);
    segment.end = float(end + shift);
    segment.text = text;
    segment.avgLogprob = -0.2f;
    segment.noSpeechProb = 0.01f;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const double each = (end - start) / double(words.size());
    std::vector<RecognisedSegment::Word> timed;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const double from = start + shift + double(i) * each;
        timed.push_back({words[i], {}, float(from), float(from + each * 0.9), 0.9f});
    }
    segment.words = std::move(timed);
    return segment;
}

double energyOver(const std::vector<float>& samples, double from, double to) {
    double sum = 0;
    const size_t first = size_t(std::max(0.0, from * kRate));
    const size_t last = std::min(samples.size(), size_t(to * kRate));
    for (size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return sum;
}

QStringList& stageLog() {
    static QStringList lines;
    return lines;
}

TEST(PipelineStages, GeneratedCallFromCancellingToTheNote) {
    QTemporaryDir dir;
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {
        {true, QStringLiteral("Good morning, thanks for joining the call today."), {}},
        {false, QStringLiteral("Morning. Did you get a chance to look at the budget?"), {}},
        {true, QStringLiteral("Sure, I finished the budget draft last night."), {}},
        {false, QStringLiteral("Perfect. Can you share it with finance this week?"), {}},
        {true, QStringLiteral("I will send it to the finance team by Friday."), {}},
        {false, QStringLiteral("That works for me. I will book the meeting room."), {}},
        {true, QStringLiteral("Great, then let us meet again next Tuesday."), {}},
        {false, QStringLiteral("Yes, the office on the second floor is free."), {}},
    };
    const AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(dir.filePath("call.wav"), recipe);
    ASSERT_LT(call.lines.back().end, 36.0) << "the last seconds stay silent";
    const std::vector<float> mic = AudioFixtures::channelSamples(call.path, 0, kRate);
    const std::vector<float> sys = AudioFixtures::channelSamples(call.path, 1, kRate);
    ASSERT_EQ(mic.size(), size_t(40 * kRate));
    ASSERT_EQ(sys.size(), mic.size());

    // Cancelling: the leak's lag is found and the microphone is quieter where only the remote side spoke.
    const auto result = EchoCanceller::process(mic, sys, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->lag, 1920, 2);
    EXPECT_TRUE(result->applied);
    double before = 0, after = 0;
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        if (line.owner) continue;
        before += energyOver(mic, line.start + 0.12, line.end + 0.12);
        after += energyOver(result->cleaned, line.start + 0.12, line.end + 0.12);
    }
    EXPECT_GE(10 * std::log10(before / after), 10.0) << "erle " << result->erleDB;

    // Gating: every owner sentence lies inside the cleaned microphone's speech regions.
    const std::vector<SpeechGate::Region> regions = SpeechGate::regions(result->cleaned);
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        if (!line.owner) continue;
        const long from = long(line.start * kRate);
        const long to = long(line.end * kRate);
        EXPECT_TRUE(std::any_of(regions.begin(), regions.end(),
                                [&](const SpeechGate::Region& r) { return r.start <= from && r.end >= to; }))
            << line.text.toStdString() << " " << from << "-" << to;
    }

    // Scripted recognition at the generated times. The microphone also "heard"
    // the second remote sentence 120 ms late, "Thank you." over the closing
    // silence, and a caption tag on the system channel.
    std::vector<RecognisedSegment> micSegments;
    std::vector<RecognisedSegment> sysSegments;
    int remoteIndex = 0;
    int heardTwice = 0;
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        QString text = line.text;
        if (line.owner && text.startsWith(QStringLiteral("Great"))) text.replace(QStringLiteral("Great,"), QStringLiteral("Great, *laughs*"));
        (line.owner ? micSegments : sysSegments).push_back(recognised(text, line.start, line.end));
        if (!line.owner && ++remoteIndex == 2) {
            micSegments.push_back(recognised(line.text, line.start, line.end, 0.12));
            heardTwice = CallPipeline::wordCount({{0, 0, line.text, {}}});
        }
    }
    micSegments.push_back(recognised(QStringLiteral("Thank you."), 37.0, 38.0));
    const AudioFixtures::PlacedLine& last = call.lines.back();
    sysSegments.push_back(recognised(QStringLiteral("[MUSIC]"), last.end - 1.0, last.end));

    // Filters. The microphone's leak filter is judged on the channel as
    // recorded: it matters where the canceller left the leak in.
    const QString journal = dir.filePath("journal.jsonl");
    stageLog().clear();
    Log::setSink([](const QString& line) { stageLog() << line; });
    const std::vector<float> micLevels = SpeechGate::frameLevels(mic);
    const std::vector<float> sysLevels = SpeechGate::frameLevels(sys);
    micSegments = CallPipeline::spoken(micSegments, micLevels, SpeechGate::thresholds(micLevels).enter,
                                       QStringLiteral("mic"), QStringLiteral("call.wav"), journal);
    sysSegments = CallPipeline::spoken(sysSegments, sysLevels, SpeechGate::thresholds(sysLevels).enter,
                                       QStringLiteral("sys"), QStringLiteral("call.wav"), journal);
    Log::setSink(nullptr);
    EXPECT_EQ(stageLog(), QStringList{"Quillory: dropped 1 silence-hallucinated segments on mic channel"});
    QStringList micTexts, sysTexts;
    for (const auto& s : micSegments) micTexts << s.text;
    for (const auto& s : sysSegments) sysTexts << s.text;
    EXPECT_FALSE(CallPipeline::isHallucinatedChannel(micTexts));
    EXPECT_FALSE(CallPipeline::isHallucinatedChannel(sysTexts));

    const auto bleed = EchoCanceller::bleed(mic, sys);
    ASSERT_TRUE(bleed);
    ASSERT_GE(bleed->corr, 0.15f);
    const CallPipeline::TimingLeakDrop leak = CallPipeline::dropTimingLeak(micSegments, sysSegments, -float(bleed->lag) / kRate);
    EXPECT_EQ(leak.dropped, heardTwice) << "every word of the sentence heard twice";
    micSegments = leak.segments;

    // Turns, cleanup, order.
    const auto micTurns = CallPipeline::wordLevelTurns(micSegments, [](float, float) { return QStringLiteral("Mic"); });
    const auto sysTurns = CallPipeline::wordLevelTurns(sysSegments, [](float, float) { return QStringLiteral("Remote 1"); });
    ASSERT_TRUE(micTurns && sysTurns);
    std::vector<Turn> turns = CallPipeline::smoothTurns(*micTurns);
    for (const Turn& t : CallPipeline::smoothTurns(*sysTurns)) turns.push_back(t);
    std::vector<Turn> cleaned;
    for (Turn t : turns) {
        t.text = CallPipeline::cleanCaptions(t.text);
        if (!t.text.isEmpty()) cleaned.push_back(t);
    }
    const CallPipeline::EchoDedup echo = CallPipeline::dropEchoedSentences(cleaned, true);
    EXPECT_EQ(echo.dropped, 0);
    const CallPipeline::ReferenceDedup referenced = CallPipeline::dropReferencedSpans(echo.turns);
    EXPECT_EQ(referenced.excisedWords, 0);
    std::vector<Turn> finalTurns;
    for (const Turn& t : referenced.turns) {
        if (!CallPipeline::isDegenerateSegment(t.text) && !CallPipeline::isFillerArtifact(t.text)) finalTurns.push_back(t);
    }
    std::stable_sort(finalTurns.begin(), finalTurns.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    finalTurns = CallPipeline::foldMinorRemoteSpeakers(finalTurns);

    const QString note = QStringLiteral("---\ndate: 2026-03-04T10:00:00Z\nduration: 40s\nlabel: Call Jitsi\nstatus: transcribing\n---\n");
    const QString written = CallPipeline::withTranscript(note, CallPipeline::transcriptMarkdown(finalTurns));
    QFile golden(QStringLiteral(QUILLORY_AI_FIXTURES "/pipeline-stages-note.md"));
    if (qEnvironmentVariableIsSet("QUILLORY_WRITE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(written.toUtf8());
        golden.close();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(written, QString::fromUtf8(golden.readAll()));
    EXPECT_EQ(CallPipeline::transcriptSection(written), CallPipeline::transcriptMarkdown(finalTurns));
}

}  // namespace
