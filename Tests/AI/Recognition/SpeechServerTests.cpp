#include "AIEngineError.h"
#include "LoopbackHttp.h"
#include "LoopbackHttpServer.h"
#include "ParakeetRecognizer.h"
#include "ReservedPort.h"
#include "SettingsSandbox.h"
#include "ServerChild.h"
#include "SpeechServerError.h"
#include "SpeechServers.h"
#include "TextLiterals.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>

namespace {

const QString kFakeSpeechServer = QStringLiteral(QUILLORY_FAKE_SPEECH_SERVER);

std::vector<float> tone(double seconds, size_t silentFrom = SIZE_MAX, size_t silentTo = 0) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i >= silentFrom && i < silentTo) ? 0.0f : 0.3f * std::sin(float(i) * 0.1f);
    return samples;
}

class SpeechServerTest : public ::testing::Test {
protected:
    void TearDown() override { SpeechServers::shared().stopAll(); }

    // The fake as the model's server program, with `script` as its model file.
    QString install(const QString& folder, const QJsonObject& script) {
        const QString dir = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        const QString model = dir + s("/model.json");
        QJsonObject withLog = script;
        withLog[s("log")] = requestLog(folder);
        QFile::remove(requestLog(folder));
        QFile file(model);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(withLog).toJson());
        m_sandbox.settings().set(s("speechServers/%1/program").arg(folder), kFakeSpeechServer);
        return model;
    }

    QString requestLog(const QString& folder) const {
        return SpeechServerConfig::modelCacheDir() + s("/") + folder + s(".requests");
    }

    QList<QJsonObject> requests(const QString& folder) const {
        QList<QJsonObject> out;
        QFile file(requestLog(folder));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        }
        return out;
    }

    // The requests that carried audio: not the readiness probe's silence, and
    // not a probe the server turned away with 503 while it was still loading
    // (a slow start of the server puts the first probe in that window).
    QList<QJsonObject> spoken(const QString& folder) const {
        QList<QJsonObject> out;
        for (const QJsonObject& request : requests(folder)) {
            if (request.contains(s("silent")) && !request.value(s("silent")).toBool()) out << request;
        }
        return out;
    }

    SettingsSandbox m_sandbox;
};

TEST_F(SpeechServerTest, WhisperRoundTripThroughItsOwnServer) {
    install(s("openai_whisper-base"),
            {{s("loading_ms"), 200},
             {s("replies"), QJsonArray{QJsonObject{{s("text"), s(" Hello there.")},
                                                   {s("language"), s("english")},
                                                   {s("words"), QJsonArray{QJsonArray{s(" Hello"), 0.1, 0.4},
                                                                           QJsonArray{s(" there."), 0.5, 0.9}}}}}}});
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    WhisperRecognizer::DecodingOptions options;
    options.language = s("pl");
    options.wordTimestamps = true;
    const auto results = recognizer->transcribe(tone(1.0), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, s(" Hello there."));
    EXPECT_EQ(results[0].language, s("en"));
    ASSERT_EQ(results[0].segments.size(), 1u);
    ASSERT_TRUE(results[0].segments[0].words);
    ASSERT_EQ(results[0].segments[0].words->size(), 2u);
    EXPECT_EQ(results[0].segments[0].words->at(1).word, s(" there."));
    EXPECT_FLOAT_EQ(results[0].segments[0].words->at(1).start, 0.5f);

    const QList<QJsonObject> sent = spoken(s("openai_whisper-base"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(s("samples")).toInt(), 16000) << "the WAV carries every sample";
    EXPECT_EQ(sent[0].value(s("fields")).toObject(),
              (QJsonObject{{s("model"), s("base")},
                           {s("response_format"), s("verbose_json")},
                           {s("timestamp_granularities[]"), s("word")},
                           {s("language"), s("pl")},
                           {s("temperature"), s("0")},
                           {s("temperature_inc"), s("0.2")}}));
    EXPECT_FALSE(requests(s("openai_whisper-base")).isEmpty());
    EXPECT_TRUE(QFile::exists(SpeechServerConfig(WhisperRecognizer::config(s("base"), m_sandbox.settings())).logPath()));
}

TEST_F(SpeechServerTest, UnusableAnswersAreErrors) {
    struct Case {
        const char* name;
        QJsonObject reply;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"error status", {{s("status"), 500}, {s("raw"), s("{\"error\":\"out of memory\"}")}}, "HTTP 500"},
        {"broken JSON", {{s("raw"), s("{\"text\": ")}}, "not a JSON object"},
        {"no text", {{s("raw"), s("{\"segments\": []}")}}, "without a text"},
        {"an HTML page", {{s("raw"), s("<html>hi</html>")}}, "not a JSON object"},
    };
    for (const Case& c : cases) {
        install(s("openai_whisper-small"), {{s("default"), c.reply}});
        const auto recognizer = WhisperRecognizer::load(s("small"), {}, m_sandbox.settings());
        try {
            recognizer->transcribe(tone(0.5), {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AIEngineError& error) {
            EXPECT_EQ(error.kind(), AIEngineError::Kind::BadResponse) << c.name;
            EXPECT_TRUE(error.sentence().contains(s(c.expected))) << c.name << ": " << error.what();
        }
        SpeechServers::shared().stopAll();
    }
}

TEST_F(SpeechServerTest, NoServerNamesTheModelAndItsSettings) {
    try {
        WhisperRecognizer::load(s("tiny"), {}, m_sandbox.settings());
        ADD_FAILURE() << "no error";
    } catch (const AIEngineError& error) {
        EXPECT_EQ(error.kind(), AIEngineError::Kind::NotConfigured);
        const QString text = error.sentence();
        EXPECT_TRUE(text.startsWith(s("AI engine not configured: no speech server for the model \"tiny\""))) << error.what();
        EXPECT_TRUE(text.contains(s("speechServers/openai_whisper-tiny/port"))) << error.what();
        EXPECT_TRUE(text.contains(SpeechServerConfig::modelCacheDir() + s("/openai_whisper-tiny"))) << error.what();
    }
}

TEST_F(SpeechServerTest, ServerOnTheSetPortThatIsNotASpeechServerGetsNoAudio) {
    LoopbackHttpServer impostor;
    impostor.setFallback(LoopbackHttpServer::Reply::text("<html>router</html>"));
    m_sandbox.settings().set(s("speechServers/openai_whisper-base/port"), impostor.port());
    try {
        WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
        ADD_FAILURE() << "adopted an HTML server";
    } catch (const AIEngineError& error) {
        EXPECT_TRUE(error.sentence().contains(s("refused"))) << error.what();
    }
    for (const auto& request : impostor.requests()) {
        // Only the probe's half second of silence went there.
        EXPECT_LT(request.body.size(), 17000) << "only the probe's half second of silence";
    }
}

TEST_F(SpeechServerTest, AdoptedServerOnTheSetPortServesRequests) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json(R"({"text":"ok","language":"polish","segments":[]})"));
    m_sandbox.settings().set(s("speechServers/openai_whisper-base/port"), server.port());
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    const auto results = recognizer->transcribe(tone(0.5), {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].language, s("pl"));
    EXPECT_TRUE(ParakeetRecognizer::isCached(ParakeetRecognizer::Version::v3, m_sandbox.settings()) == false);
    EXPECT_TRUE(WhisperRecognizer::config(s("base"), m_sandbox.settings()).isCached()) << "a set port counts as cached";
}

TEST_F(SpeechServerTest, AServerThatStopsOnTheSetPortIsNamedByItsPort) {
    auto server = std::make_unique<LoopbackHttpServer>();
    server->setFallback(LoopbackHttpServer::Reply::json(R"({"text":"ok","segments":[]})"));
    const quint16 port = server->port();
    m_sandbox.settings().set(s("speechServers/openai_whisper-base/port"), port);
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    server.reset();
    // The owner's setup is right: the error names the port, not the settings.
    try {
        recognizer->transcribe(tone(0.5), {});
        ADD_FAILURE() << "no error";
    } catch (const SpeechServerError& error) {
        EXPECT_EQ(error.kind(), SpeechServerError::Kind::NoAnswer);
        EXPECT_EQ(error.port(), port);
        EXPECT_EQ(error.sentence(), s("no answer on port %1 from the speech server (base)").arg(port));
    }
}

// A server installed with its model that is still loading when its first
// test's wait runs out is slow, not missing: the error says so and names its
// log, and asks the owner to set up nothing.
TEST_F(SpeechServerTest, AServerTooSlowForItsFirstTestIsSaidAsSlow) {
    install(s("openai_whisper-base"), QJsonObject{{s("loading_ms"), 20000}});
    const SpeechServerConfig config = WhisperRecognizer::config(s("base"), m_sandbox.settings());
    ServerSupervisor::Options options;
    options.name = s("speech server (base)");
    options.launch = config.launch();
    ASSERT_TRUE(options.launch);
    options.probe = [](quint16 port, std::stop_token stop) { return SpeechServers::probe(port, s("base"), stop); };
    options.readinessWait = std::chrono::milliseconds(2000);
    ServerSupervisor server(options);
    try {
        SpeechServers::ensureReady(server, config, {});
        ADD_FAILURE() << "no error";
    } catch (const SpeechServerError& error) {
        EXPECT_EQ(error.kind(), SpeechServerError::Kind::SlowToStart);
        const QString text = error.sentence();
        EXPECT_TRUE(text.contains(s("too slow to answer its first test transcription: nothing came within 2 s"))) << error.what();
        EXPECT_TRUE(text.contains(config.logPath())) << error.what();
        EXPECT_FALSE(text.contains(s("speechServers/"))) << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    server.stop();
}

TEST_F(SpeechServerTest, LongAudioGoesInChunksOfAtMostThirtySeconds) {
    install(s("openai_whisper-base"),
            {{s("default"), QJsonObject{{s("text"), s("chunk")}, {s("words"), QJsonArray{QJsonArray{s("chunk"), 1.0, 1.5}}}}}});
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    WhisperRecognizer::DecodingOptions options;
    options.chunking = WhisperRecognizer::Chunking::VoiceActivity;
    options.wordTimestamps = true;
    // 65 s with a pause at 24-25 s: the first cut falls in the pause.
    const auto results = recognizer->transcribe(tone(65.0, 24 * 16000, 25 * 16000), options);
    ASSERT_EQ(results.size(), 3u);
    const QList<QJsonObject> sent = spoken(s("openai_whisper-base"));
    ASSERT_EQ(sent.size(), 3);
    int total = 0;
    for (const QJsonObject& request : sent) {
        EXPECT_LE(request.value(s("samples")).toInt(), 30 * 16000);
        total += request.value(s("samples")).toInt();
    }
    EXPECT_EQ(total, 65 * 16000);
    const float firstCut = sent[0].value(s("samples")).toInt() / 16000.0f;
    EXPECT_GE(firstCut, 24.0f);
    EXPECT_LE(firstCut, 25.0f);
    EXPECT_FLOAT_EQ(results[1].segments[0].words->at(0).start, firstCut + 1.0f) << "times count from the start of the audio";
}

TEST_F(SpeechServerTest, PiecesInFlightTogetherComeBackAsOneAtATime) {
    // Answers arrive in any order; the results stay in the audio's order.
    install(s("openai_whisper-base"), {{s("default"), QJsonObject{{s("text"), s("piece")},
                                                                  {s("delay_ms"), 200},
                                                                  {s("words"), QJsonArray{QJsonArray{s("piece"), 0.5, 1.0}}}}}});
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    const auto samples = tone(95.0, 24 * 16000, 25 * 16000);
    const auto starts = [&](int workers) {
        WhisperRecognizer::DecodingOptions options;
        options.chunking = WhisperRecognizer::Chunking::VoiceActivity;
        options.wordTimestamps = true;
        options.workers = workers;
        std::vector<float> out;
        for (const auto& result : recognizer->transcribe(samples, options))
            for (const auto& segment : result.segments) out.push_back(segment.words->at(0).start);
        return out;
    };
    const std::vector<float> serial = starts(1);
    ASSERT_GE(serial.size(), 4u);
    EXPECT_TRUE(std::is_sorted(serial.begin(), serial.end()));
    EXPECT_EQ(starts(4), serial);
    EXPECT_EQ(spoken(s("openai_whisper-base")).size(), qsizetype(2 * serial.size()));
}

TEST_F(SpeechServerTest, ALongChannelIsReadAPieceAtATimeAndHeardAsFromMemory) {
    install(s("openai_whisper-base"),
            {{s("default"), QJsonObject{{s("text"), s("piece")}, {s("words"), QJsonArray{QJsonArray{s("piece"), 1.0, 1.5}}}}}});
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    // Five minutes growing louder, so every piece sent has a peak of its own.
    constexpr size_t k = 16000;
    std::vector<float> samples(300 * k);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (0.05f + 0.9f * float(i) / float(samples.size())) * std::sin(float(i) * 0.1f);
    const std::vector<std::pair<size_t, size_t>> pauses{{70 * k, 72 * k}, {200 * k, 201 * k}};
    for (const auto& [from, to] : pauses) std::fill(samples.begin() + long(from), samples.begin() + long(to), 0.0f);
    const struct {
        const char* name;
        int workers;
        std::vector<std::pair<size_t, size_t>> pauses;
    } cases[] = {
        {"one in flight, cut on quiet frames", 1, {}},
        {"four in flight, cut in pauses where they fit", 4, pauses},
    };
    const auto sentPieces = [&](qsizetype from) {
        std::vector<std::pair<int, double>> out;  // (samples, peak), in any order of arrival
        const QList<QJsonObject> sent = spoken(s("openai_whisper-base"));
        for (qsizetype i = from; i < sent.size(); ++i)
            out.push_back({sent[i].value(s("samples")).toInt(), sent[i].value(s("peak")).toDouble()});
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const auto& c : cases) {
        WhisperRecognizer::DecodingOptions options;
        options.chunking = WhisperRecognizer::Chunking::VoiceActivity;
        options.wordTimestamps = true;
        options.workers = c.workers;
        options.pauses = c.pauses;
        const qsizetype before = spoken(s("openai_whisper-base")).size();
        const auto fromMemory = recognizer->transcribe(samples, options);
        const auto memorySent = sentPieces(before);

        std::mutex lock;
        std::vector<std::pair<size_t, size_t>> reads;
        const WhisperRecognizer::SampleReader whole = VoiceFeatures::reader(samples);
        const WhisperRecognizer::SampleReader recorded = [&](size_t from, size_t count, std::vector<float>& out) {
            {
                std::lock_guard guard(lock);
                reads.push_back({from, count});
            }
            whole(from, count, out);
        };
        const qsizetype middle = spoken(s("openai_whisper-base")).size();
        const auto fromReads = recognizer->transcribe(samples.size(), recorded, options);

        ASSERT_GE(fromMemory.size(), 10u) << c.name;
        EXPECT_EQ(sentPieces(middle), memorySent) << c.name << ": the same audio goes out in the same pieces";
        ASSERT_EQ(fromReads.size(), fromMemory.size()) << c.name;
        for (size_t i = 0; i < fromReads.size(); ++i) {
            EXPECT_EQ(fromReads[i].text, fromMemory[i].text) << c.name << " piece " << i;
            EXPECT_EQ(fromReads[i].segments, fromMemory[i].segments) << c.name << " piece " << i;
        }
        // Only pieces are asked for, never the channel; together they cover it.
        ASSERT_FALSE(reads.empty()) << c.name;
        std::vector<bool> covered(samples.size() / k);
        for (const auto& [from, count] : reads) {
            EXPECT_LE(count, 30 * k) << c.name << " read at " << from;
            EXPECT_LE(from + count, samples.size()) << c.name;
            for (size_t second = from / k; second < (from + count) / k; ++second) covered[second] = true;
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0) << c.name;
    }
}

TEST_F(SpeechServerTest, StopAbortsARequestThatNeverEnds) {
    install(s("openai_whisper-base"), {{s("default"), QJsonObject{{s("hang"), true}}}});
    const auto recognizer = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
        try {
            recognizer->transcribe(tone(0.5), {}, stop.get_token());
            return false;
        } catch (const LoopbackHttp::Error& error) {
            return error.kind() == LoopbackHttp::Error::Kind::Stopped;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (spoken(s("openai_whisper-base")).isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST_F(SpeechServerTest, ParakeetWordsBecomeTokenTimings) {
    install(s("parakeet-tdt-0.6b-v3"),
            {{s("default"), QJsonObject{{s("text"), s(" to be done ")},
                                        {s("words"), QJsonArray{QJsonArray{s("to"), 0.0, 0.2}, QJsonArray{s(" be"), 0.2, 0.3},
                                                                QJsonArray{s("done"), 0.4, 0.8}}}}}});
    EXPECT_TRUE(ParakeetRecognizer::isCached(ParakeetRecognizer::Version::v3, m_sandbox.settings()));
    EXPECT_FALSE(ParakeetRecognizer::isCached(ParakeetRecognizer::Version::v2, m_sandbox.settings()));
    const auto recognizer = ParakeetRecognizer::load(ParakeetRecognizer::Version::v3, {}, m_sandbox.settings());
    const ParakeetRecognizer::Result result = recognizer->transcribe(tone(1.0));
    EXPECT_EQ(result.text, s("to be done"));
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_EQ(result.tokenTimings[1].token, u(u"\u2581be"));
    const auto words = ParakeetASR::timedWords(result.tokenTimings);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2], (ParakeetASR::TimedWord{s("done"), 0.4, 0.8}));
    const QJsonObject fields = spoken(s("parakeet-tdt-0.6b-v3")).value(0).value(s("fields")).toObject();
    EXPECT_EQ(fields.value(s("model")).toString(), s("parakeet-tdt-0.6b-v3"));
    EXPECT_FALSE(fields.contains(s("temperature")));
}

TEST(WhisperRecognizer, LanguageNamesBecomeCodes) {
    const std::vector<std::pair<QString, QString>> table = {
        {s("english"), s("en")}, {s("Polish"), s("pl")}, {s("ukrainian"), s("uk")}, {s("en"), s("en")},
        {s(""), s("")},          {s("klingon"), s("klingon")}, {s("haitian creole"), s("ht")}};
    for (const auto& [name, code] : table) EXPECT_EQ(WhisperRecognizer::languageCode(name), code) << name.toStdString();
}

TEST(WhisperRecognizer, TopLevelWordsGoToTheirSegments) {
    const QJsonObject reply = QJsonDocument::fromJson(R"({"text":"a b c","segments":[
        {"id":0,"start":0,"end":1,"text":"a b","avg_logprob":-0.3,"no_speech_prob":0.1},
        {"id":1,"start":1,"end":2,"text":"c"}],
        "words":[{"word":"a","start":0.1,"end":0.2},{"word":"b","start":0.5,"end":0.9},{"word":"c","start":1.2,"end":1.5}]})")
                                  .object();
    const auto result = WhisperRecognizer::parse(reply, 10);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[0].start, 10);
    EXPECT_FLOAT_EQ(result.segments[0].avgLogprob, -0.3f);
    ASSERT_EQ(result.segments[0].words->size(), 2u);
    ASSERT_EQ(result.segments[1].words->size(), 1u);
    EXPECT_FLOAT_EQ(result.segments[1].words->at(0).start, 11.2f);
}

TEST(WhisperRecognizer, ChunksAreCutInPauses) {
    const auto samples = tone(70.0);
    constexpr size_t k = 16000;
    const struct {
        const char* name;
        std::vector<std::pair<size_t, size_t>> pauses;
        std::vector<size_t> cuts;  // first sample of every chunk after the first
    } cases[] = {
        {"the middle of the last pause after the first third", {{5 * k, 6 * k}, {20 * k, 22 * k}, {26 * k, 27 * k}},
         {26 * k + k / 2}},
        {"a pause across the limit is cut before the limit", {{29 * k, 33 * k}, {50 * k, 52 * k}}, {29 * k + k / 2, 51 * k}},
        {"a pause in the first third only is passed over", {{5 * k, 6 * k}}, {}},
    };
    for (const auto& c : cases) {
        const auto chunks = WhisperRecognizer::voiceChunks(samples, 30, c.pauses);
        std::vector<size_t> firsts;
        for (size_t i = 1; i < chunks.size(); ++i) firsts.push_back(chunks[i].first);
        if (c.cuts.empty()) {
            // The old rule: the quietest frame of the chunk's last third, never past 30 s.
            ASSERT_GE(chunks.size(), 3u) << c.name;
            EXPECT_GE(chunks[1].first, 20 * k) << c.name;
            EXPECT_LE(chunks[1].first, 30 * k) << c.name;
        } else {
            ASSERT_GE(firsts.size(), c.cuts.size()) << c.name;
            for (size_t i = 0; i < c.cuts.size(); ++i) EXPECT_EQ(firsts[i], c.cuts[i]) << c.name << " cut " << i;
        }
    }
}

TEST(WhisperRecognizer, VoiceChunksCoverTheAudio) {
    for (const double seconds : {0.0, 10.0, 30.0, 30.1, 95.0}) {
        const auto samples = tone(seconds);
        const auto chunks = WhisperRecognizer::voiceChunks(samples);
        size_t next = 0;
        for (const auto& [first, count] : chunks) {
            EXPECT_EQ(first, next) << seconds;
            EXPECT_LE(count, 30u * 16000) << seconds;
            next = first + count;
        }
        EXPECT_EQ(next, samples.size()) << seconds;
        EXPECT_GE(chunks.size(), std::max<size_t>(1, size_t(std::ceil(seconds / 30.0)))) << seconds;
        EXPECT_LE(chunks.size(), std::max<size_t>(1, size_t(std::ceil(seconds / 20.0)))) << seconds;
    }
}

}  // namespace

namespace {

TEST_F(SpeechServerTest, QuitStopsOwnServersAndLeavesAdoptedOnes) {
    // An own server that ignores TERM, and a server someone else started.
    install(s("openai_whisper-base"), {{s("ignore_term"), true}});
    const auto own = WhisperRecognizer::load(s("base"), {}, m_sandbox.settings());
    const qint64 ownPid = SpeechServers::shared().server(WhisperRecognizer::config(s("base"), m_sandbox.settings()))->childPid();
    ASSERT_GT(ownPid, 0);

    const QString small = install(s("openai_whisper-small"), {});
    const quint16 port = ReservedPort::take();
    ServerChild outside(kFakeSpeechServer,
                        {s("-m"), small, s("--port"), QString::number(port), s("--inference-path"), SpeechServerConfig::inferencePath()},
                        QString());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!SpeechServers::probe(port, s("small"), {}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_sandbox.settings().set(s("speechServers/openai_whisper-small/port"), port);
    const auto adopted = WhisperRecognizer::load(s("small"), {}, m_sandbox.settings());
    EXPECT_TRUE(SpeechServers::shared().server(WhisperRecognizer::config(s("small"), m_sandbox.settings()))->isAdopted());

    SpeechServers::shared().stopAll();
    EXPECT_NE(::kill(static_cast<pid_t>(ownPid), 0), 0) << "killed after the grace";
    EXPECT_TRUE(outside.isRunning()) << "an adopted server is left alone";
}

}  // namespace
