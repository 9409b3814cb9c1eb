#include "CallPipeline.h"
#include "Log.h"
#include "SpeechGate.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Word = RecognisedSegment::Word;

RecognisedSegment segment(float start, float end, const QString& text, float noSpeech = 0, float avgLogprob = 0) {
    RecognisedSegment s;
    s.start = start;
    s.end = end;
    s.text = text;
    s.noSpeechProb = noSpeech;
    s.avgLogprob = avgLogprob;
    return s;
}

RecognisedSegment withWords(std::vector<Word> words) {
    RecognisedSegment s;
    QStringList texts;
    for (const Word& w : words) texts << w.word.trimmed();
    s.start = words.front().start;
    s.end = words.back().end;
    s.text = texts.join(QLatin1Char(' '));
    s.avgLogprob = -0.3f;
    s.temperature = 0.2f;
    s.words = std::move(words);
    return s;
}

QStringList& loggedLines() {
    static QStringList lines;
    return lines;
}

TEST(Filters, EchoTokensSplitAtEverythingButLettersAndNumbers) {
    const struct {
        QString text;
        QStringList tokens;
    } cases[] = {
        {QStringLiteral("Don't stop-it 2x!"), {"don", "t", "stop", "it", "2x"}},
        {QStringLiteral(""), {}},
        {QStringLiteral(" ... -- "), {}},
        {QStringLiteral("Zoë's CAFÉ, Łódź"), {"zoë", "s", "café", "łódź"}},
        {QStringLiteral("Cafe\u0301 ok"), {"cafe\u0301", "ok"}},  // a combining accent stays with its letter
        {QStringLiteral("東京で会う"), {"東京で会う"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::echoTokens(c.text), c.tokens) << c.text.toStdString();
}

TEST(Filters, SpokenDropsSegmentsOverSilenceOrThatTheRecogniserDoubts) {
    // Frames 0-24 (0.5 s) and 50-73 (0.48 s) carry speech.
    std::vector<float> levels(200, 0.0f);
    std::fill(levels.begin(), levels.begin() + 25, 0.2f);
    std::fill(levels.begin() + 50, levels.begin() + 74, 0.2f);
    std::fill(levels.begin() + 100, levels.begin() + 200, 0.2f);
    const std::vector<RecognisedSegment> segments{
        segment(0.0f, 0.5f, "25 frames"),
        segment(1.0f, 1.5f, "24 frames"),
        segment(2.0f, 3.0f, "doubted", 0.61f, -1.2f),
        segment(2.0f, 3.0f, "log-probability -1.0", 0.61f, -1.0f),
        segment(2.0f, 3.0f, "no-speech 0.6", 0.6f, -2.0f),
        segment(3.0f, 4.0f, "parakeet words", 0.0f, 0.0f),
        segment(5.0f, 9.0f, "past the end"),
    };
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.jsonl");
    loggedLines().clear();
    Log::setSink([](const QString& line) { loggedLines() << line; });
    const auto kept = CallPipeline::spoken(segments, levels, 0.1f, QStringLiteral("mic"), QStringLiteral("call.m4a"), journal);
    Log::setSink(nullptr);

    QStringList texts;
    for (const RecognisedSegment& s : kept) texts << s.text;
    EXPECT_EQ(texts, (QStringList{"25 frames", "log-probability -1.0", "no-speech 0.6", "parakeet words"}));
    EXPECT_EQ(loggedLines(), QStringList{"Quillory: dropped 3 silence-hallucinated segments on mic channel"});
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = QJsonDocument::fromJson(rows.front()).object();
    EXPECT_EQ(row.value("event").toString(), QStringLiteral("silence-hallucination"));
    EXPECT_EQ(row.value("audio").toString(), QStringLiteral("call.m4a"));
    EXPECT_EQ(row.value("channel").toString(), QStringLiteral("mic"));
    EXPECT_EQ(row.value("dropped").toInt(), 3);

    // Nothing dropped: no line, no row.
    loggedLines().clear();
    Log::setSink([](const QString& line) { loggedLines() << line; });
    EXPECT_EQ(CallPipeline::spoken({segments[0]}, levels, 0.1f, "sys", "call.m4a", journal).size(), 1u);
    EXPECT_TRUE(CallPipeline::spoken({}, levels, 0.1f, "sys", "call.m4a", journal).empty());
    Log::setSink(nullptr);
    EXPECT_TRUE(loggedLines().isEmpty());
    file.seek(0);
    EXPECT_EQ(file.readAll().trimmed().split('\n').size(), 1);
}

TEST(Filters, HallucinatedChannelHasFiveTextsAndFewerThanThreeTokens) {
    const struct {
        QStringList texts;
        bool hallucinated;
    } cases[] = {
        {{"thank you", "thank you", "thank you", "thank you"}, false},
        {{"thank you", "Thank you.", "thank you", "you", "thank"}, true},
        {{"thank you", "Thank you.", "thank you", "you", "bye"}, false},
        {{"", "", "", "", ""}, true},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::isHallucinatedChannel(c.texts), c.hallucinated) << c.texts.join("|").toStdString();
}

TEST(Filters, TimingLeakDropsMicrophoneWordsHeardOnTheSystemChannel) {
    const auto texts = [](const std::vector<RecognisedSegment>& segments) {
        QStringList out;
        for (const RecognisedSegment& s : segments) out << s.text;
        return out;
    };
    const struct {
        const char* name;
        std::vector<RecognisedSegment> mic;
        std::vector<RecognisedSegment> sys;
        float shift;
        QStringList texts;
        int dropped;
        int judged;
    } cases[] = {
        {"same word at the shifted time", {withWords({{"hello", {}, 10.00f, 10.30f, 1}})},
         {withWords({{"Hello,", {}, 9.85f, 10.10f, 1}})}, -0.2f, {}, 1, 1},
        {"same word far away", {withWords({{"hello", {}, 10.00f, 10.30f, 1}})},
         {withWords({{"Hello,", {}, 12.0f, 12.3f, 1}})}, -0.2f, {"hello"}, 0, 1},
        {"other words cover half the window", {withWords({{"a", {}, 5.00f, 5.05f, 1}})},
         {withWords({{"x", {}, 4.88f, 5.08f, 1}})}, 0.0f, {}, 1, 1},
        {"a short other word does not", {withWords({{"a", {}, 5.00f, 5.05f, 1}})},
         {withWords({{"x", {}, 4.88f, 5.07f, 1}})}, 0.0f, {"a"}, 0, 1},
        {"no word timings", {segment(1.0f, 2.0f, "said it"), []{ auto s = segment(3, 4, "empty list"); s.words = std::vector<Word>{}; return s; }()},
         {withWords({{"said", {}, 1.0f, 1.3f, 1}})}, 0.0f, {"said it", "empty list"}, 0, 0},
        {"no system words", {withWords({{"hello", {}, 1.0f, 1.3f, 1}})}, {segment(1.0f, 1.3f, "hello")}, 0.0f,
         {"hello"}, 0, 0},
        {"some words go",
         {withWords({{"I", {}, 1.0f, 1.1f, 1}, {" ", {}, 1.1f, 1.1f, 1}, {"said", {}, 1.2f, 1.4f, 1}, {"yes", {}, 3.0f, 3.2f, 1}})},
         {withWords({{"I", {}, 1.02f, 1.12f, 1}})}, 0.0f, {"said yes"}, 1, 3},
        {"all words go", {withWords({{"good", {}, 1.0f, 1.2f, 1}, {"morning", {}, 1.3f, 1.6f, 1}})},
         {withWords({{"Good", {}, 1.1f, 1.3f, 1}, {"morning!", {}, 1.4f, 1.7f, 1}})}, -0.1f, {}, 2, 2},
    };
    for (const auto& c : cases) {
        const CallPipeline::TimingLeakDrop drop = CallPipeline::dropTimingLeak(c.mic, c.sys, c.shift);
        EXPECT_EQ(texts(drop.segments), c.texts) << c.name;
        EXPECT_EQ(drop.dropped, c.dropped) << c.name;
        EXPECT_EQ(drop.judged, c.judged) << c.name;
        EXPECT_EQ(int(drop.words.size()), c.judged) << c.name;
    }

    // A rebuilt segment keeps its other fields; whitespace words are neither judged nor listed.
    const std::vector<RecognisedSegment> mic{withWords(
        {{"I", {}, 1.0f, 1.1f, 1}, {" ", {}, 1.1f, 1.1f, 1}, {"said", {}, 1.2f, 1.4f, 1}, {"yes", {}, 3.0f, 3.2f, 1}})};
    const auto drop = CallPipeline::dropTimingLeak(mic, {withWords({{"I", {}, 1.02f, 1.12f, 1}})}, 0.0f);
    ASSERT_EQ(drop.segments.size(), 1u);
    const RecognisedSegment& rebuilt = drop.segments.front();
    EXPECT_EQ(rebuilt.start, 1.1f);
    EXPECT_EQ(rebuilt.end, 3.2f);
    EXPECT_EQ(rebuilt.avgLogprob, -0.3f);
    EXPECT_EQ(rebuilt.temperature, 0.2f);
    ASSERT_TRUE(rebuilt.words);
    EXPECT_EQ(rebuilt.words->size(), 3u);
    EXPECT_EQ(drop.words, (std::vector<CallPipeline::TimingLeakWord>{
                              {"I", 1.0f, 1.1f, false}, {"said", 1.2f, 1.4f, true}, {"yes", 3.0f, 3.2f, true}}));
}

}  // namespace
