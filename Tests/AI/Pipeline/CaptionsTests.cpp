#include "CallPipeline.h"
#include "EchoCanceller.h"
#include "SpeechGate.h"
#include "TurnPrinter.h"

#include <gtest/gtest.h>

namespace {

using Turn = CallPipeline::Turn;

QStringList words(const char* spaceSeparated) { return QString::fromUtf8(spaceSeparated).split(' ', Qt::SkipEmptyParts); }

TEST(Captions, CleanCaptionsRemovesTagsStarsAndDoubleSpaces) {
    const struct {
        QString text;
        QString cleaned;
    } cases[] = {
        {"[MUSIC]", ""},
        {"We should *laughs* go now.", "We should go now."},
        {"It works* fine", "It fine"},  // the stray star takes its word along
        {"  keep\u00a0 this\t\t", "keep this"},
        {"one [inaudible] two", "one two"},
        {"a * b", "b"},
        {"*laughs* ok\n", "ok\n"},  // a line break is not trimmed
        {"\u00a0*applause*\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::cleanCaptions(c.text), c.cleaned) << c.text.toStdString();
}

TEST(Captions, SentencePiecesAndTheirShareOfTheTurnsTime) {
    const struct {
        QString text;
        QStringList pieces;
    } cases[] = {
        {"Hello there. How are you? Fine!", {"Hello there.", "How are you?", "Fine!"}},
        {"Wait... what", {"Wait.", ".", ".", "what"}},
        {"  no mark  ", {"no mark"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::sentencePieces(c.text), c.pieces) << c.text.toStdString();

    const Turn one{1, 2, "Only one", "Mic"};
    EXPECT_EQ(CallPipeline::sentences(one), std::vector<Turn>{one});
    EXPECT_EQ(CallPipeline::sentences({10, 20, "Ab. Cdefgh.", "Mic"}),
              (std::vector<Turn>{{10, 13, "Ab.", "Mic"}, {13, 20, "Cdefgh.", "Mic"}}));
    EXPECT_EQ(CallPipeline::sentences({10, 9, "Ab. Cdefgh.", "Mic"}),
              (std::vector<Turn>{{10, 10, "Ab.", "Mic"}, {10, 10, "Cdefgh.", "Mic"}}));
}

TEST(Captions, SimilarityContainmentAndOverlap) {
    EXPECT_DOUBLE_EQ(CallPipeline::textSimilarity(words("a b c"), words("b c d")), 0.5);
    EXPECT_EQ(CallPipeline::textSimilarity({}, words("a")), 0.0);
    EXPECT_DOUBLE_EQ(CallPipeline::textContainment(words("a b a"), words("b c a d")), 1.0);
    EXPECT_EQ(CallPipeline::textContainment({}, words("a")), 0.0);
    EXPECT_TRUE(CallPipeline::spansOverlap({10, 12, "", ""}, {14.9f, 16, "", ""}, 3));
    EXPECT_FALSE(CallPipeline::spansOverlap({10, 12, "", ""}, {15.1f, 16, "", ""}, 3));
}

TEST(Captions, EchoedOwnerSentencesAreDropped) {
    const Turn remote{20, 24, "We ship the new build on Monday morning.", "Remote 1"};
    const struct {
        const char* name;
        std::vector<Turn> turns;
        bool hasReference;
        std::vector<Turn> kept;
        int dropped;
        int ownSentences;
    } cases[] = {
        {"three tokens are never removed", {{10, 19, "Monday morning build.", "Mic"}, remote}, true,
         {{10, 19, "Monday morning build.", "Mic"}, remote}, 0, 1},
        {"similar sentence 2.9 s before", {{13.0f, 17.1f, "We ship the new build on Monday.", "Mic"}, remote}, true,
         {remote}, 1, 1},
        {"similar sentence 3.1 s before", {{13.0f, 16.9f, "We ship the new build on Monday.", "Mic"}, remote}, true,
         {{13.0f, 16.9f, "We ship the new build on Monday.", "Mic"}, remote}, 0, 1},
        {"one echo of three",
         {{18, 27, "I agree. We ship the new build on Monday morning. Sounds good to me.", "Mic"}, remote}, true,
         {{18, 27, "I agree. Sounds good to me.", "Mic"}, remote}, 1, 3},
        {"contained in a longer remote sentence",
         {{20, 22, "build on Monday the morning.", "Mic"},
          {20, 24, "Right so we build on Monday in the morning and then we test it again.", "Remote 1"}},
         true, {{20, 24, "Right so we build on Monday in the morning and then we test it again.", "Remote 1"}}, 1, 1},
        {"no reference", {{20, 24, "We ship the new build on Monday morning.", "Mic"}, remote}, false,
         {{20, 24, "We ship the new build on Monday morning.", "Mic"}, remote}, 0, 1},
        {"no remote turn", {{20, 24, "We ship. The build.", "Mic"}}, true, {{20, 24, "We ship. The build.", "Mic"}}, 0, 2},
        {"empty", {}, true, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const CallPipeline::EchoDedup d = CallPipeline::dropEchoedSentences(c.turns, c.hasReference);
        EXPECT_EQ(d.turns, c.kept) << c.name;
        EXPECT_EQ(d.dropped, c.dropped) << c.name;
        EXPECT_EQ(d.ownSentences, c.ownSentences) << c.name;
    }
    EXPECT_FALSE((CallPipeline::EchoDedup{{}, 1, 2}.degraded()));
    EXPECT_TRUE((CallPipeline::EchoDedup{{}, 2, 13}.degraded()));
    EXPECT_FALSE((CallPipeline::EchoDedup{{}, 2, 14}.degraded()));
}

TEST(Captions, ReferenceLocation) {
    EXPECT_EQ(CallPipeline::comparableWords("Don't  stop -- it\nnow!"), (QStringList{"dont", "stop", "", "it", "now"}));

    const QStringList ref = words("r0 r1 r2 r3 r4 r5 r6 r7 r8 r9");
    const struct {
        const char* name;
        QStringList mic;
        QStringList reference;
        std::optional<CallPipeline::WordRange> range;
    } cases[] = {
        {"six distinct words are never located", words("a b c d e f a b c d e f"), words("a b c d e f"), std::nullopt},
        {"eight of ten in an 8-word window", words("x y r0 r1 r2 r3 r4 r5 r6 r7 z z z z"), ref,
         CallPipeline::WordRange{2, 10}},
        {"spread words need the 13-word window", words("r0 r1 x r2 r3 x r4 r5 x r6 r7 x r8"), ref,
         CallPipeline::WordRange{0, 13}},
        {"too few words of the reference", words("r0 r1 r2 r3 r4 r5 x x x x x x x"), ref, std::nullopt},
        {"a microphone of two words", words("r0 r1"), ref, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::locateReference(c.mic, c.reference), c.range) << c.name;
}

TEST(Captions, ReferencedSpansAreCutOutOfTheOwnersTurns) {
    const Turn remote{10, 14, "one two three four five six seven eight nine ten", "Remote 1"};
    const struct {
        const char* name;
        std::vector<Turn> turns;
        std::vector<Turn> kept;
        int excised;
        int own;
    } cases[] = {
        {"8 of 10 words drop the turn",
         {{10, 14, "one two three four five six seven eight mine yours", "Mic"}, remote}, {remote}, 10, 10},
        {"4 of 10 keep 6",
         {{10, 14, "alpha beta gamma delta one two three four five six seven eight nine ten epsilon zeta", "Mic"},
          remote},
         {{10, 14, "alpha beta gamma delta epsilon zeta", "Mic"}, remote}, 10, 16},
        {"far from the remote sentence", {{30, 34, "one two three four five six seven eight nine ten", "Mic"}, remote},
         {{30, 34, "one two three four five six seven eight nine ten", "Mic"}, remote}, 0, 10},
        {"no remote turns", {{10, 14, "one two three", "Mic"}}, {{10, 14, "one two three", "Mic"}}, 0, 3},
    };
    for (const auto& c : cases) {
        const CallPipeline::ReferenceDedup d = CallPipeline::dropReferencedSpans(c.turns);
        EXPECT_EQ(d.turns, c.kept) << c.name;
        EXPECT_EQ(d.excisedWords, c.excised) << c.name;
        EXPECT_EQ(d.ownWords, c.own) << c.name;
    }
    EXPECT_FALSE((CallPipeline::ReferenceDedup{{}, 4, 100}.speakersMode()));
    EXPECT_TRUE((CallPipeline::ReferenceDedup{{}, 5, 100}.speakersMode()));
    EXPECT_FALSE((CallPipeline::ReferenceDedup{{}, 0, 0}.speakersMode()));
}

TEST(Captions, DegenerateLoopsAndFillerArtifacts) {
    const struct {
        QString text;
        bool degenerate;
        bool filler;
    } cases[] = {
        {"Thank you.", false, true},
        {"you you you", false, true},
        {"you and me", false, false},
        {"Bye-bye!", false, true},
        {"...", false, true},
        {"Subtitles by the Amara.org community", false, true},
        {"we need to go we need to go we need to", false, false},  // 11 tokens
        {"we need to go we need to go we need to go", true, false},  // 12 tokens, 4 distinct
        {"we need to go we need to go we need to go now and then", false, false},  // 15 tokens, 7 distinct
        {"Okay then. Okay then. Okay, then! Okay then?", true, false},
        {"One here. Two there. Three now. Four later.", false, false},
        {"", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPipeline::isDegenerateSegment(c.text), c.degenerate) << c.text.toStdString();
        EXPECT_EQ(CallPipeline::isFillerArtifact(c.text), c.filler) << c.text.toStdString();
    }
    EXPECT_EQ(CallPipeline::fillerArtifacts().size(), 9);
}

}  // namespace

namespace {

TEST(PipelineStagesEmptyInput, EveryStageTakesNothingAndGivesNothing) {
    const std::vector<Turn> none;
    EXPECT_TRUE(CallPipeline::dropReferencedSpans(none).turns.empty());
    EXPECT_EQ(CallPipeline::dropReferencedSpans(none).ownWords, 0);
    EXPECT_TRUE(CallPipeline::dropEchoedSentences(none, false).turns.empty());
    EXPECT_TRUE(CallPipeline::foldMinorRemoteSpeakers(none).empty());
    EXPECT_TRUE(CallPipeline::smoothTurns(none).empty());
    EXPECT_FALSE(CallPipeline::wordLevelTurns({}, [](float, float) { return QString(); }));
    EXPECT_FALSE(CallPipeline::locateReference({}, {}));
    EXPECT_TRUE(CallPipeline::comparableWords(QString()).isEmpty());
    EXPECT_TRUE(CallPipeline::sentences({1, 2, QString(), "Mic"}).size() == 1);
    const auto leak = CallPipeline::dropTimingLeak({}, {}, 0.0f);
    EXPECT_TRUE(leak.segments.empty());
    EXPECT_EQ(leak.judged, 0);
    RecognisedSegment sys;
    sys.words = std::vector<RecognisedSegment::Word>{{"hello", {}, 1.0f, 1.2f, 1}};
    EXPECT_TRUE(CallPipeline::dropTimingLeak({}, {sys}, 0.0f).segments.empty());
    EXPECT_EQ(CallPipeline::transcriptMarkdown(none), QString());
    EXPECT_EQ(CallPipeline::wordCount(none), 0);

    const std::vector<float> empty;
    EXPECT_FALSE(EchoCanceller::bleed(empty, empty));
    EXPECT_FALSE(EchoCanceller::process(empty, empty, 1.0f));
    EXPECT_TRUE(EchoCanceller::nlms(empty, empty).empty());
    EXPECT_EQ(EchoCanceller::erleDB(empty, empty, empty), 0.0f);
    EXPECT_TRUE(SpeechGate::regions(empty).empty());
    EXPECT_EQ(SpeechGate::speechFraction({}, 0), 0.0f);
}

}  // namespace
