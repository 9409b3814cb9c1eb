#include "FakeOllamaFixture.h"
#include "OllamaBootstrap.h"
#include "OllamaPullStatus.h"
#include "ProcessQuit.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Phase = OllamaPullProgress::Phase;

OllamaPullProgress progressOf(Phase phase, quint64 completed, quint64 total, const QString& message = {}) {
    OllamaPullProgress p;
    p.model = "m";
    p.phase = phase;
    p.completed = completed;
    p.total = total;
    p.message = message;
    return p;
}

TEST(OllamaPullFold, Lines) {
    struct Case {
        const char* name;
        OllamaPullProgress before;
        QByteArray line;
        OllamaPullProgress after;
    };
    const auto downloading = progressOf(Phase::Downloading, 10, 100);
    const Case cases[] = {
        {"manifest", progressOf(Phase::Preparing, 0, 0), R"({"status":"pulling manifest"})",
         progressOf(Phase::Preparing, 0, 0)},
        {"a layer", progressOf(Phase::Preparing, 0, 0), R"({"status":"pulling abc","total":200,"completed":50})",
         progressOf(Phase::Downloading, 50, 200)},
        {"total without completed keeps the count", downloading, R"({"status":"x","total":300})",
         progressOf(Phase::Downloading, 10, 300)},
        {"a negative total is no size", downloading, R"({"status":"verifying","total":-5,"completed":3})",
         progressOf(Phase::Finishing, 10, 100)},
        {"a huge total is no size", downloading, R"({"status":"","total":1e30})", downloading},
        {"a text total is no size", downloading, R"({"status":"","total":"200"})", downloading},
        {"a total of zero is no size", downloading, R"({"status":"writing manifest","total":0})",
         progressOf(Phase::Finishing, 10, 100)},
        {"success", downloading, R"({"status":"success"})", progressOf(Phase::Done, 100, 100)},
        {"an error wins", downloading, R"({"error":"disk full","total":500})",
         progressOf(Phase::Failed, 10, 100, "disk full")},
        {"not JSON", downloading, "garbage", downloading},
        {"an empty status", downloading, R"({"status":""})", downloading},
        {"done stays done", progressOf(Phase::Done, 100, 100), R"({"status":"removing"})",
         progressOf(Phase::Done, 100, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OllamaBootstrap::fold(c.before, c.line), c.after);
    }
}

// The language model's sizes count in units of 1024 labelled "GB" and "MB";
// a speech model's download uses the decimal units the first-run window
// shows the same file in.
TEST(OllamaPullFold, ShownLines) {
    constexpr quint64 mib = quint64(1) << 20, gib = quint64(1) << 30;
    struct Case {
        OllamaPullProgress progress;
        const char* binary;
        const char* decimal;
    };
    const Case cases[] = {
        {progressOf(Phase::Downloading, 512 * mib, 2 * gib), "512 MB of 2.0 GB (25%)", "537 MB of 2.1 GB (25%)"},
        {progressOf(Phase::Downloading, 500 * mib, gib), "500 MB of 1.0 GB (48%)", "524 MB of 1.1 GB (48%)"},
        {progressOf(Phase::Downloading, 12'582'912, 25'165'824), "12 MB of 24 MB (50%)", "12.6 MB of 25.2 MB (50%)"},
        {progressOf(Phase::Downloading, 3 * gib, 2 * gib), "3.0 GB of 2.0 GB (100%)", "3.2 GB of 2.1 GB (100%)"},
        {progressOf(Phase::Downloading, 0, 0), "downloading", "downloading"},
        {progressOf(Phase::Preparing, 0, 0), "preparing", "preparing"},
        {progressOf(Phase::Finishing, 1, 1), "finishing", "finishing"},
        {progressOf(Phase::Done, 1, 1), "ready", "ready"},
        {progressOf(Phase::Failed, 0, 0, "x"), "failed: x", "failed: x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.progress.line(), c.binary);
        EXPECT_EQ(c.progress.line(OllamaPullProgress::Units::Decimal), c.decimal);
    }
    EXPECT_EQ(OllamaPullProgress::gb(gib), "1.0 GB");
    EXPECT_EQ(OllamaPullProgress::gb(500 * mib), "500 MB");
    EXPECT_EQ(progressOf(Phase::Downloading, 300, 200).fraction(), 1.0);
    EXPECT_FALSE(progressOf(Phase::Preparing, 0, 0).fraction());
}

TEST(OllamaPullFold, LineReaderAcrossPieces) {
    QList<QByteArray> lines;
    OllamaBootstrap::LineReader reader([&](const QByteArray& line) {
        lines << line;
        return true;
    });
    for (const QByteArray& piece : {QByteArray("ab"), QByteArray("c\nd"), QByteArray("\n\nef"), QByteArray("g")})
        reader.feed(piece);
    reader.finish();
    EXPECT_EQ(lines, QList<QByteArray>({"abc", "d", "", "efg"}));
}

class OllamaBootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.startExternal();
        status.observer = [this](const std::optional<OllamaPullProgress>& p) {
            std::lock_guard lock(seenMutex);
            seen.push_back({p, std::chrono::steady_clock::now()});
        };
    }
    QStringList pulled() const {
        QStringList names;
        for (const QJsonObject& row : fake.requestsTo("/api/pull"))
            names << QJsonDocument::fromJson(row.value("body").toString().toUtf8()).object().value("name").toString();
        return names;
    }

    TempHome home;
    FakeOllamaFixture fake;
    OllamaPullStatus status;
    std::mutex seenMutex;
    std::vector<std::pair<std::optional<OllamaPullProgress>, std::chrono::steady_clock::time_point>> seen;
};

TEST_F(OllamaBootstrapTest, APullInSmallPieces) {
    QJsonArray lines{R"({"status":"pulling manifest"})"};
    for (int layer = 0; layer < 2; ++layer) {
        for (int i = 1; i <= 20; ++i)
            lines.append(QString(R"({"status":"pulling l%1","total":1000,"completed":%2})").arg(layer).arg(i * 50));
    }
    lines.append(R"({"status":"verifying sha256 digest"})");
    lines.append(R"({"status":"writing manifest"})");
    lines.append(R"({"status":"success"})");
    fake.setScript({{"pull", QJsonObject{{"big:1b", lines}}}, {"chunk_bytes", 7}, {"pause_ms", 1}});

    OllamaBootstrap::pullMissing({"big:1b", "big:1b"}, status);
    EXPECT_EQ(pulled(), QStringList({"big:1b"}));
    ASSERT_GE(seen.size(), 3u);
    std::vector<Phase> phases;
    for (const auto& [p, when] : seen) {
        if (phases.empty() || phases.back() != p->phase) phases.push_back(p->phase);
    }
    EXPECT_EQ(phases.front(), Phase::Preparing);
    EXPECT_EQ(phases.back(), Phase::Done);
    EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end(), [](Phase a, Phase b) { return int(a) < int(b); }));
    // At most one publication per 0.25 s, apart from the start and the final
    // one (published by the reader, then by the finish).
    for (size_t i = 2; i + 2 < seen.size(); ++i)
        EXPECT_GE(seen[i].second - seen[i - 1].second, std::chrono::milliseconds(240)) << i;
    const OllamaPullProgress last = *seen.back().first;
    EXPECT_EQ(last.completed, last.total);
    EXPECT_EQ(last.line(), "ready");

    QElapsedTimer timer;
    timer.start();
    while (status.current() && timer.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(status.current());
    EXPECT_GE(timer.elapsed(), 3000);
}

TEST_F(OllamaBootstrapTest, AFailedPullDoesNotStopTheNext) {
    fake.setScript({{"models", QJsonObject{{"qwen3.5:4b-q8_0", 1}, {"have:1b:latest", 1}}},
                    {"pull", QJsonObject{{"err:1b", QJsonArray{R"({"status":"pulling manifest"})", R"({"error":"no such model"})"}},
                                         {"cut:1b", QJsonArray{R"({"status":"pulling x","total":10,"completed":5})", "CLOSE"}},
                                         {"qwen3.5:4b", QJsonArray{R"({"status":"success"})"}}}},
                    {"pull_status", QJsonObject{{"down:1b", 500}}}});
    OllamaBootstrap::pullMissing({"err:1b", "have:1b", "cut:1b", "down:1b", "qwen3.5:4b"}, status);
    EXPECT_EQ(pulled(), QStringList({"err:1b", "cut:1b", "down:1b", "qwen3.5:4b"}));
    std::map<QString, OllamaPullProgress> finals;
    for (const auto& [p, when] : seen) {
        if (p && p->isFinal()) finals[p->model] = *p;
    }
    EXPECT_EQ(finals["err:1b"].line(), "failed: no such model");
    EXPECT_TRUE(OllamaBootstrap::isFailure(finals["cut:1b"]));
    EXPECT_EQ(finals["down:1b"].line(), "failed: could not reach Ollama");
    EXPECT_EQ(finals["qwen3.5:4b"].line(), "ready");
}

// A server that streams a pull and never ends it: the process's quit ends
// the pull, and no later model is asked for.
TEST_F(OllamaBootstrapTest, TheQuitEndsAPullThatNeverEnds) {
    fake.setScript({{"pull", QJsonObject{{"slow:1b", QJsonArray{R"({"status":"pulling a","total":1000,"completed":1})"}}}},
                    {"pull_endless", true},
                    {"pause_ms", 20}});
    std::stop_source own;  // ends the pull should the quit not
    std::atomic<bool> ended = false;
    std::jthread puller([&] {
        OllamaBootstrap::pullMissing({"slow:1b", "next:1b"}, status, own.get_token());
        ended = true;
    });
    const auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) QThread::msleep(20);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return !pulled().isEmpty(); }));
    ProcessQuit::begin();
    const bool endedByTheQuit = waitFor([&] { return ended.load(); });
    own.request_stop();
    puller.join();
    ProcessQuit::reset();
    EXPECT_TRUE(endedByTheQuit);
    EXPECT_EQ(pulled(), QStringList({"slow:1b"}));
}

TEST_F(OllamaBootstrapTest, NoServerNoPull) {
    fake.external.reset();
    OllamaBootstrap::pullMissing({"a:1b"}, status);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
