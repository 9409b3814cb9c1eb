#include "AIEngineError.h"
#include "CallPipeline.h"
#include "PipelineProbes.h"
#include "ProbeFixtures.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace ProbeFixtures;

RecognisedSegment said(float start, float end, const char* text, float noSpeech = 0.1f, float logProb = -0.3f) {
    RecognisedSegment segment;
    segment.start = start;
    segment.end = end;
    segment.text = s(text);
    segment.noSpeechProb = noSpeech;
    segment.avgLogprob = logProb;
    segment.compressionRatio = 1.2f;
    return segment;
}

// A Whisper recogniser that answers each request with the next scripted
// list of segments, or fails it.
class ScriptedWhisper : public CallRecognisers {
public:
    std::deque<std::optional<std::vector<RecognisedSegment>>> answers;  // absent: the request fails
    bool available = true;
    std::vector<std::optional<QString>> languages;

    void loadWhisper(const QString&) override {
        if (!available) throw AIEngineError::notConfigured(s("no server in this test"));
        m_loaded = true;
    }
    bool whisperLoaded() const override { return m_loaded; }
    std::vector<WhisperRecognizer::Result> whisper(size_t, const WhisperRecognizer::SampleReader&,
                                                   const WhisperRecognizer::DecodingOptions& options, std::stop_token) override {
        languages.push_back(options.language);
        std::optional<std::vector<RecognisedSegment>> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        if (!next) throw AIEngineError::badResponse(s("speech server HTTP 500"));
        WhisperRecognizer::Result result;
        result.segments = *next;
        return {result};
    }
    bool parakeetReady() override { return false; }
    ParakeetRecognizer::Result parakeet(size_t, const WhisperRecognizer::SampleReader&, std::stop_token) override {
        return {};
    }
    ScribeResult scribe(size_t, const WhisperRecognizer::SampleReader&, bool, const std::optional<QString>&,
                        std::stop_token) override {
        return {};
    }

private:
    bool m_loaded = false;
};

class SegmentProbe : public ::testing::Test {
protected:
    void TearDown() override { CallPipeline::shared().setRecognisers(nullptr); }
    std::shared_ptr<ScriptedWhisper> whisper() {
        auto made = std::make_shared<ScriptedWhisper>();
        CallPipeline::shared().setRecognisers(made);
        return made;
    }
    TempHome home;
    QTemporaryDir dir;
};

TEST_F(SegmentProbe, GateFiguresSegmentsAndPairs) {
    // Bursts of 25 and 24 frames on the microphone, one burst on the system side.
    const auto mic = joined(joined(joined(silence(16'000), sine(8'000, 440, 0.3)), joined(silence(16'000), sine(7'680, 440, 0.3))),
                            silence(16'320));
    const auto sys = joined(joined(silence(32'000), sine(8'000, 1000, 0.3)), silence(24'000));
    const QString call = writeCall(dir.filePath(s("bursts.wav")), mic, sys);
    auto engines = whisper();
    engines->answers = {std::vector{said(1.0f, 1.5f, " Hello, World! "), said(2.5f, 2.98f, "\ta b c d e f g"),
                                    said(9.0f, 9.5f, "past the end")},
                        std::vector{said(0.6f, 1.1f, "hello world"), said(2.0f, 2.5f, "a b c h i j"),
                                    said(2.1f, 2.6f, "a b c e", 0.7f, -1.2f)}};
    const ProbeReport report = PipelineProbes::segmentProbe(call, s("de"));
    const QStringList lines = report.text.split(u'\n');
    ASSERT_EQ(lines.size(), 13) << report.text.toStdString();
    EXPECT_TRUE(report.measured);
    EXPECT_EQ(lines[0], s("SEG-PROBE bursts.wav (4s)"));
    EXPECT_TRUE(lines[1].startsWith(s("mic: floor=-180.0dBFS enter=-50.0dBFS regions=1 speech="))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(s("mic: ASR "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(s("s, 3 segments"))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], s("  mic   1.00-  1.50 spk=  0.5s cov=100% rms= -13.5 nsp=0.100 alp=-0.30 cr=1.20 keep | Hello, World!"));
    EXPECT_EQ(lines[4], s("  mic   2.50-  2.98 spk=  0.5s cov=100% rms= -13.5 nsp=0.100 alp=-0.30 cr=1.20 DROP | a b c d e f g"));
    EXPECT_EQ(lines[5], s("  mic   9.00-  9.50 spk=  0.0s cov=  0% rms=-180.0 nsp=0.100 alp=-0.30 cr=1.20 DROP | past the end"));
    EXPECT_TRUE(lines[6].startsWith(s("sys: floor="))) << lines[6].toStdString();
    EXPECT_TRUE(lines[7].endsWith(s("s, 3 segments"))) << lines[7].toStdString();
    // 0.3 exactly is no pair; punctuation and case do not matter.
    EXPECT_EQ(lines[11], s("  PAIR sim=1.00 dt= +0.40 mic[  1.00-  1.50] sys[  0.60-  1.10] | Hello, World! || hello world"));
    EXPECT_EQ(lines[12], s("  PAIR sim=0.57 dt= +0.40 mic[  2.50-  2.98] sys[  2.10-  2.60] | a b c d e f g || a b c e"));
    EXPECT_EQ(engines->languages, (std::vector<std::optional<QString>>{s("de"), s("de")}));
}

TEST_F(SegmentProbe, ShortDeadAndFailedChannels) {
    auto engines = whisper();
    engines->answers = {std::vector<RecognisedSegment>{}};
    const ProbeReport tiny = PipelineProbes::segmentProbe(writeCall(dir.filePath(s("tiny.wav")), sine(300, 300, 0.3), silence(300)), {});
    EXPECT_EQ(tiny.text.split(u'\n').value(0), s("SEG-PROBE tiny.wav (0s)"));
    EXPECT_TRUE(tiny.text.split(u'\n').value(1).startsWith(s("mic: floor=-180.0dBFS enter=-50.0dBFS regions=0 speech=0% gate="))) << tiny.text.toStdString();
    EXPECT_TRUE(tiny.text.endsWith(s(", 0 segments\nsys: DEAD"))) << tiny.text.toStdString();

    // A silent microphone: nothing decoded there, no pairs.
    engines->answers = {std::vector{said(0.1f, 0.5f, "hello")}};
    const ProbeReport deadMic =
        PipelineProbes::segmentProbe(writeCall(dir.filePath(s("dead.wav")), silence(95'999), sine(95'999, 300, 0.3)), {});
    const QStringList dead = deadMic.text.split(u'\n');
    ASSERT_EQ(dead.size(), 5) << deadMic.text.toStdString();
    EXPECT_EQ(dead[0], s("SEG-PROBE dead.wav (5s)"));
    EXPECT_EQ(dead[1], s("mic: DEAD"));
    EXPECT_TRUE(dead[4].startsWith(s("  sys   0.10-  0.50 spk="))) << dead[4].toStdString();

    // The system channel's decode fails: said after its lines, and the run did not measure.
    engines->answers = {std::vector{said(0.1f, 0.5f, "hello")}, std::nullopt};
    const ProbeReport failed = PipelineProbes::segmentProbe(
        writeCall(dir.filePath(s("f.wav")), sine(40'000, 300, 0.3), sine(40'000, 700, 0.3)), {});
    EXPECT_FALSE(failed.measured);
    EXPECT_TRUE(failed.text.contains(s(", 0 segments\nSEG-PROBE f.wav: whisper failed on sys: "))) << failed.text.toStdString();
    EXPECT_TRUE(failed.text.endsWith(s("speech server HTTP 500"))) << failed.text.toStdString();

    EXPECT_EQ(PipelineProbes::segmentProbe(dir.filePath(s("gone.wav")), {}),
              ProbeReport::failure(s("SEG-PROBE: cannot load gone.wav")));
    CallPipeline::shared().setRecognisers(nullptr);
    auto none = whisper();
    none->available = false;
    EXPECT_EQ(PipelineProbes::segmentProbe(dir.filePath(s("gone.wav")), {}),
              ProbeReport::failure(s("SEG-PROBE: Whisper speech server unavailable")));
}

TEST(ProbeGate, SegmentsWithTooLittleSpeechOrDoubtfulOnesGo) {
    // Speech from 1.0 s to 2.0 s.
    const auto audio = joined(joined(silence(16'000), sine(16'000, 440, 0.3)), silence(16'000));
    const struct {
        const char* name;
        RecognisedSegment segment;
        bool kept;
    } cases[] = {
        {"25 frames of speech", said(1.5f, 2.0f, "x"), true},
        {"24 frames", said(1.52f, 2.0f, "x"), false},
        {"doubtful", said(1.0f, 2.0f, "x", 0.7f, -1.2f), false},
        {"unsure but likely", said(1.0f, 2.0f, "x", 0.7f, -0.9f), true},
        {"beyond the audio", said(5.0f, 6.0f, "x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PipelineProbes::gated({c.segment}, audio).size(), c.kept ? 1u : 0u) << c.name;
}

TEST(ProbeConcurrentDecode, BothChannelsRunAtOnceAndFailuresAreKept) {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    bool overlapped = false;
    const auto decoder = [&](bool fail) {
        return [&, fail](const std::vector<float>&, const QString&) {
            std::unique_lock guard(lock);
            ++running;
            changed.notify_all();
            // Each waits for the other to be running too; alone it would time out.
            overlapped = changed.wait_for(guard, std::chrono::seconds(20), [&] { return running == 2; }) || overlapped;
            if (fail) throw AIEngineError::badResponse(s("speech server HTTP 500"));
            return std::vector<RecognisedSegment>{};
        };
    };
    const auto pass = PipelineProbes::concurrentDecode({}, {}, decoder(false), decoder(true));
    EXPECT_TRUE(overlapped);
    EXPECT_FALSE(pass.micError);
    ASSERT_TRUE(pass.sysError);
    EXPECT_TRUE(pass.sysError->contains(s("HTTP 500"))) << pass.sysError->toStdString();
    EXPECT_GE(pass.seconds, 0.0);
}

}  // namespace

namespace {

std::vector<PipelineProbes::SimilarPair> everyPair(const std::vector<RecognisedSegment>& mic,
                                                   const std::vector<RecognisedSegment>& sys, double above) {
    std::vector<PipelineProbes::SimilarPair> pairs;
    for (size_t i = 0; i < mic.size(); ++i)
        for (size_t j = 0; j < sys.size(); ++j) {
            const double similarity =
                CallPipeline::textSimilarity(CallPipeline::echoTokens(mic[i].text), CallPipeline::echoTokens(sys[j].text));
            if (similarity > above) pairs.push_back({i, j, similarity});
        }
    return pairs;
}

std::vector<RecognisedSegment> segmentsOf(const std::vector<const char*>& texts) {
    std::vector<RecognisedSegment> segments;
    for (const char* text : texts) segments.push_back(said(0, 1, text));
    return segments;
}

TEST(SegmentProbePairs, TheSameAnswerAsComparingEveryPair) {
    const struct {
        const char* name;
        std::vector<const char*> mic;
        std::vector<const char*> sys;
    } cases[] = {
        {"none on one side", {"hello"}, {}},
        {"punctuation only", {"...", "!"}, {"?", "hello"}},
        {"exactly 0.3 is no pair", {"a b c d e f g h i j"}, {"a b c"}},
        {"common words alone", {"the the and of", "the cat"}, {"the dog", "and of the", "cat"}},
        {"case and punctuation", {"Hello, World!", "x y z"}, {"hello world", "z y x w"}},
        {"repeats keep their order", {"same words here", "other", "same words here"},
         {"same words here", "same words", "words here same"}},
    };
    for (const auto& c : cases) {
        const auto mic = segmentsOf(c.mic);
        const auto sys = segmentsOf(c.sys);
        EXPECT_EQ(PipelineProbes::similarPairs(mic, sys, 0.3), everyPair(mic, sys, 0.3)) << c.name;
    }

    // Many small texts over a small vocabulary, so every kind of overlap
    // occurs; then longer ones over a vocabulary where a few words are
    // common, so pairs must share several tokens, some of them common ones.
    const struct {
        int words;
        int vocabulary;
        bool skewed;
    } tables[] = {{9, 30, false}, {24, 60, true}};
    for (const auto& table : tables) {
        std::vector<RecognisedSegment> mic, sys;
        quint32 seed = 12345;
        auto next = [&seed] { return seed = seed * 1'103'515'245u + 12'345u, (seed >> 16) & 0x7fff; };
        for (int n = 0; n < 400; ++n) {
            QStringList words;
            const int count = 1 + int(next() % quint32(table.words));
            for (int w = 0; w < count; ++w) {
                const quint32 pick = next() % quint32(table.vocabulary);
                words << QStringLiteral("w%1").arg(table.skewed ? pick * pick / quint32(table.vocabulary) : pick);
            }
            (n % 2 ? sys : mic).push_back(said(0, 1, qPrintable(words.join(u' '))));
        }
        for (const double above : {-0.5, 0.0, 0.2, 0.3, 1.0 / 3, 0.5, 0.6, 2.0 / 3, 0.8, 0.99, 1.0}) {
            const auto expected = everyPair(mic, sys, above);
            EXPECT_EQ(PipelineProbes::similarPairs(mic, sys, above), expected) << table.words << " words, above " << above;
            if (above < 1) {
                EXPECT_FALSE(expected.empty()) << table.words << " words, above " << above;
            }
        }
    }
}

}  // namespace
