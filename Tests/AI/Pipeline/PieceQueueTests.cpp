#include "PieceQueue.h"

#include "AIEngineError.h"
#include "TextLiterals.h"
#include "VoiceFeatures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Whisper that answers one segment over the whole piece it is sent, can be
// held until stopped, and fails pieces that start with a loud sample.
class PieceRecognisers : public CallRecognisers {
public:
    bool hold = false;
    int sent = 0;
    int mostInFlight = 0;

    void loadWhisper(const QString&) override {}
    bool whisperLoaded() const override { return true; }
    std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                   const WhisperRecognizer::DecodingOptions& options,
                                                   std::stop_token stop) override {
        std::vector<float> samples;
        read(0, total, samples);
        std::unique_lock guard(m_lock);
        ++sent;
        mostInFlight = std::max(mostInFlight, ++m_inFlight);
        m_changed.notify_all();
        // Held requests end only when stopped; the others stay a moment, so several overlap.
        if (hold) m_changed.wait(guard, stop, [] { return false; });
        else m_changed.wait_for(guard, std::chrono::milliseconds(20), [] { return false; });
        --m_inFlight;
        if (stop.stop_requested()) throw AIEngineError::badResponse(s("stopped"));
        if (!samples.empty() && samples.front() > 0.5f) throw AIEngineError::badResponse(s("the server answered 500"));
        RecognisedSegment segment;
        segment.start = 0;
        segment.end = float(total) / 16000.0f;
        segment.words = std::vector<RecognisedSegment::Word>{{s(" word"), {}, 0.0f, segment.end, 0.9f}};
        return {{s("word"), options.language.value_or(s("en")), {segment}}};
    }
    // Blocks until `count` requests are in hand.
    void waitInFlight(int count) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_inFlight >= count; });
    }
    bool parakeetReady() override { return false; }
    ParakeetRecognizer::Result parakeet(size_t, const WhisperRecognizer::SampleReader&, std::stop_token) override { return {}; }
    ScribeResult scribe(size_t, const WhisperRecognizer::SampleReader&, bool, const std::optional<QString>&,
                        std::stop_token) override {
        return {};
    }

private:
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_inFlight = 0;
};

TEST(PieceQueue, PiecesGoOutUpToTheWorkerCountAndAnswerInChannelTime) {
    std::vector<float> channel(10 * 16000, 0.01f);
    channel[4 * 16000] = 0.9f;  // the fifth piece fails
    PieceRecognisers engines;
    PieceQueue queue(engines, 3);
    std::vector<PieceQueue::Ticket> tickets;
    for (size_t piece = 0; piece < 10; ++piece)
        tickets.push_back(queue.send(VoiceFeatures::reader(channel), piece * 16000, 16000, {}));
    for (size_t piece = 0; piece < 10; ++piece) {
        const PieceQueue::Answer& answer = queue.wait(tickets[piece]);
        EXPECT_FALSE(answer.expired);
        if (piece == 4) {
            EXPECT_TRUE(answer.error);
            EXPECT_TRUE(answer.results.empty());
            continue;
        }
        ASSERT_FALSE(answer.error) << piece;
        ASSERT_EQ(answer.results.size(), 1u);
        const RecognisedSegment& segment = answer.results.front().segments.at(0);
        EXPECT_FLOAT_EQ(segment.start, float(piece));
        EXPECT_FLOAT_EQ(segment.end, float(piece + 1));
        EXPECT_FLOAT_EQ(segment.words->at(0).start, float(piece));
    }
    EXPECT_EQ(engines.sent, 10);
    EXPECT_EQ(engines.mostInFlight, 3);
    EXPECT_TRUE(queue.answered(tickets.back()));
    EXPECT_EQ(queue.waitAny({tickets[7], tickets[2]}), tickets[7]);
}

TEST(PieceQueue, DroppingTheQueueStopsWhatIsInFlightAndSendsNoMore) {
    const std::vector<float> channel(10 * 16000, 0.01f);
    PieceRecognisers engines;
    engines.hold = true;
    const auto start = std::chrono::steady_clock::now();
    {
        PieceQueue queue(engines, 2);
        for (size_t piece = 0; piece < 5; ++piece) queue.send(VoiceFeatures::reader(channel), piece * 16000, 16000, {});
        engines.waitInFlight(2);
    }
    EXPECT_EQ(engines.sent, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
