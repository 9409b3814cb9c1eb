#include "ChildProcess.h"
#include "HTTPClientError.h"
#include "KeychainKeys.h"
#include "LoopbackHttpServer.h"
#include "MemorySecretStore.h"
#include "ScribeTranscriber.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<float> scribeRamp(int count) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 0.05f) * 0.8f;
    return samples;
}

qint16 pcmAt(const QByteArray& wav, int index) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index); }

TEST(ScribeWav, SamplesBecomeSixteenBitValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in{1.0f, 1.5f, -1.0f, -2.0f, 0.5f, -0.5f, 0.0f, nan, inf, -inf, 0.99999f, 1e-6f};
    const std::vector<int> out{32767, 32767, -32767, -32767, 16383, -16383, 0, 0, 32767, -32767, 32766, 0};
    const QByteArray wav = ScribeTranscriber::wav(in, 16000);
    ASSERT_EQ(wav.size(), 44 + 2 * static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(pcmAt(wav, static_cast<int>(i)), out[i]) << "sample " << i;
}

TEST(ScribeWav, HeaderByteForByte) {
    const QByteArray empty = ScribeTranscriber::wav({}, 16000);
    const QByteArray golden = QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    EXPECT_EQ(empty, golden);

    const QByteArray three = ScribeTranscriber::wav(std::vector<float>{0.1f, 0.2f, 0.3f}, 8000);
    EXPECT_EQ(qFromLittleEndian<quint32>(three.constData() + 4), 6u + 36u);
    EXPECT_EQ(qFromLittleEndian<quint32>(three.constData() + 24), 8000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(three.constData() + 28), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(three.constData() + 40), 6u);
}

TEST(ScribeBody, GoldenBodies) {
    const QByteArray wav = ScribeTranscriber::wav(std::vector<float>{0.5f}, 16000);
    const QByteArray file = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                            "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n--B--\r\n";
    const QByteArray four = "--B\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v2\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"diarize\"\r\n\r\nfalse\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"timestamps_granularity\"\r\n\r\nword\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"tag_audio_events\"\r\n\r\nfalse\r\n";
    const QByteArray five = QByteArray(four).replace("\r\n\r\nfalse\r\n--B\r\nContent-Disposition: form-data; name=\"timestamps",
                                                     "\r\n\r\ntrue\r\n--B\r\nContent-Disposition: form-data; name=\"timestamps") +
                            "--B\r\nContent-Disposition: form-data; name=\"language_code\"\r\n\r\npl\r\n";
    struct Case {
        const char* name;
        bool diarize;
        std::optional<QString> language;
        QByteArray body;
    };
    const Case cases[] = {
        {"no language: four fields", false, std::nullopt, four + file},
        {"empty language: four fields", false, QString(), four + file},
        {"a language: five, language_code last", true, s("pl"), five + file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = ScribeTranscriber::fields(s("scribe_v2"), c.diarize, c.language);
        EXPECT_EQ(ScribeTranscriber::multipartBody("B", fields, wav, s("audio.wav")), c.body);
        EXPECT_EQ(ScribeTranscriber::multipartBody("B", fields, std::vector<float>{0.5f}, 16000, s("audio.wav")), c.body);
    }
}

TEST(ScribeBody, ReadBlockByBlockItIsTheBodyMadeFromMemory) {
    constexpr size_t block = ScribeTranscriber::kReadBlock;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        size_t count;
    };
    const Case cases[] = {
        {"empty", 0},
        {"an odd count inside one block", 4097},
        {"one block exactly", block},
        {"several blocks and a short last one", 3 * block + 17},
        {"a minute", 60 * 16000},
    };
    const auto fields = ScribeTranscriber::fields(s("scribe_v2"), true, s("pl"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clamped, NaN and ordinary values, so a sample out of place changes the bytes.
        std::vector<float> samples(c.count);
        for (size_t i = 0; i < c.count; ++i)
            samples[i] = i % 997 == 0 ? nan : std::sin(static_cast<float>(i) * 0.013f) * 1.3f;
        const ScribeTranscriber::SampleReader memory = VoiceFeatures::reader(samples);
        std::vector<std::pair<size_t, size_t>> reads;
        const ScribeTranscriber::SampleReader recorded = [&](size_t from, size_t count, std::vector<float>& out) {
            reads.push_back({from, count});
            memory(from, count, out);
        };
        const QByteArray expected =
            ScribeTranscriber::multipartBody("B", fields, ScribeTranscriber::wav(samples, 16000), s("audio.wav"));
        EXPECT_EQ(ScribeTranscriber::multipartBody("B", fields, c.count, recorded, 16000, s("audio.wav")), expected);
        EXPECT_EQ(ScribeTranscriber::multipartBody("B", fields, samples, 16000, s("audio.wav")), expected);
        // In order, each sample once, never more than a block in one read.
        size_t next = 0;
        for (const auto& [from, count] : reads) {
            EXPECT_EQ(from, next);
            EXPECT_GT(count, 0u);
            EXPECT_LE(count, block);
            next = from + count;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(ScribeBody, FfprobeReadsTheWavAndTheBodysFilePart) {
    TempHome home;
    const std::vector<float> samples = scribeRamp(24000);
    const QByteArray body = ScribeTranscriber::multipartBody(
        "quillory-X", ScribeTranscriber::fields(s("m"), false, s("en")), samples, 16000, s("audio.wav"));
    const QByteArray marker = "Content-Type: audio/wav\r\n\r\n";
    const qsizetype start = body.indexOf(marker) + marker.size();
    const qsizetype end = body.lastIndexOf("\r\n--quillory-X--\r\n");
    const QList<QPair<const char*, QByteArray>> files{{"plain.wav", ScribeTranscriber::wav(samples, 16000)},
                                                      {"part.wav", body.mid(start, end - start)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = home.path() + "/" + name;
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        const auto probe = ChildProcess::run(
            s("ffprobe"), {s("-v"), s("error"), s("-show_entries"), s("stream=codec_name,channels,sample_rate,duration"),
                           s("-of"), s("default=noprint_wrappers=1"), path}, std::chrono::seconds(30));
        ASSERT_EQ(probe.exitCode, 0);
        const QString report = QString::fromUtf8(probe.standardOutput);
        EXPECT_TRUE(report.contains(s("codec_name=pcm_s16le"))) << report.toStdString();
        EXPECT_TRUE(report.contains(s("channels=1"))) << report.toStdString();
        EXPECT_TRUE(report.contains(s("sample_rate=16000"))) << report.toStdString();
        EXPECT_TRUE(report.contains(s("duration=1.500000"))) << report.toStdString();
    }
}

TEST(ScribeParse, Replies) {
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<ScribeResult> result;
        QString error;
    };
    const Case cases[] = {
        {"not JSON", "<html>", std::nullopt, s("ElevenLabs returned an unusable response: body is not JSON")},
        {"an array", "[1]", std::nullopt, s("ElevenLabs returned an unusable response: body is not JSON")},
        {"detail with a 200", R"({"text":"x","detail":{"status":"quota","message":"used up"}})", std::nullopt,
         s("ElevenLabs HTTP 200: quota: used up")},
        {"no text", R"({"words":[]})", std::nullopt, s("ElevenLabs returned an unusable response: no text field")},
        {"text not a string", R"({"text":5})", std::nullopt, s("ElevenLabs returned an unusable response: no text field")},
        {"text only, trimmed; no words", R"({"text":"\n Hello there. \n","language_code":7})",
         ScribeResult{s("Hello there."), std::nullopt, {}}, {}},
        {"words filtered and filled",
         R"({"text":"Hi you","language_code":"en","words":[
             {"text":"Hi","start":0.1,"end":0.4,"type":"word","speaker_id":"speaker_0"},
             {"text":" ","start":0.4,"end":0.5,"type":"spacing"},
             {"text":"[laughs]","start":0.5,"end":0.9,"type":"audio_event"},
             {"text":" ","start":0.9,"end":1.0},
             {"text":" you","start":"1.25"},
             {"text":"x","start":"soon","end":null,"type":5,"speaker_id":3},
             {"start":2},
             7]})",
         ScribeResult{s("Hi you"), s("en"),
                      {{s("Hi"), 0.1, 0.4, s("speaker_0")}, {s(" you"), 1.25, 1.25, std::nullopt},
                       {s("x"), 0, 0, std::nullopt}}},
         {}},
        {"words not an array", R"({"text":"a","words":{"text":"a"}})", ScribeResult{s("a"), std::nullopt, {}}, {}},
        {"a time that is not finite counts as absent", R"({"text":"a","words":[{"text":"a","start":"inf","end":"nan"}]})",
         ScribeResult{s("a"), std::nullopt, {{s("a"), 0, 0, std::nullopt}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.result) {
            EXPECT_EQ(ScribeTranscriber::parse(c.body), *c.result);
        } else {
            EXPECT_EQ(thrownText([&] { ScribeTranscriber::parse(c.body); }), c.error);
        }
    }
}

TEST(ScribeParse, ErrorMessages) {
    const QByteArray longBody = QByteArray(399, 'a') + "\xc3\xa9" + "tail";
    struct Case {
        const char* name;
        QByteArray body;
        QString message;
    };
    const Case cases[] = {
        {"detail string", R"({"detail":"bad key","message":"ignored"})", s("bad key")},
        {"detail with both", R"({"detail":{"status":"invalid_api_key","message":"Invalid key"}})",
         s("invalid_api_key: Invalid key")},
        {"detail with status only", R"({"detail":{"status":"busy"}})", s("busy")},
        {"detail with message only", R"({"detail":{"message":"slow down"}})", s("slow down")},
        {"detail with neither", R"({"detail":{"loc":["body"],"n":1}})", s(R"({"loc":["body"],"n":1})")},
        {"detail a number", R"({"detail":42})", s("42")},
        {"message", R"({"message":"server down"})", s("server down")},
        {"message not a string", R"({"message":3})", s(R"({"message":3})")},
        {"plain text", "Bad Gateway", s("Bad Gateway")},
        {"the first 400 characters, none cut in half", longBody, QString(399, QLatin1Char('a')) + QChar(0xE9)},
        {"a key cut off by the 400 goes whole", QByteArray(380, 'a') + " https://owner:Kiwi-0123456789@hub.example/x",
         QString(380, QLatin1Char('a')) + s(" https://[removed]@h")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScribeTranscriber::errorMessage(c.body), c.message);
    }
}

TEST(ScribeModel, FromTheEnvironment) {
    EXPECT_EQ(ScribeTranscriber::model(Env()), s("scribe_v2"));
    EXPECT_EQ(ScribeTranscriber::model(Env({{s("QUILLORY_SCRIBE_MODEL"), QString()}})), s("scribe_v2"));
    EXPECT_EQ(ScribeTranscriber::model(Env({{s("QUILLORY_SCRIBE_MODEL"), s("scribe_v1")}})), s("scribe_v1"));
}

TEST(ScribeBase, OnlyATestRunMayPointItAtTheLoopbackAddress) {
    const QString real = ScribeTranscriber::defaultBaseURL;
    struct Case {
        QHash<QString, QString> env;
        QString base;
    };
    const QList<Case> cases{
        {{}, real},
        {{{s("QUILLORY_TEST_RUN"), s("1")}, {s("QUILLORY_SCRIBE_BASE"), s("http://127.0.0.1:4321/v1")}}, s("http://127.0.0.1:4321/v1")},
        {{{s("QUILLORY_SCRIBE_BASE"), s("http://127.0.0.1:4321/v1")}}, real},
        {{{s("QUILLORY_TEST_RUN"), s("1")}, {s("QUILLORY_SCRIBE_BASE"), s("http://example.com/v1")}}, real},
        {{{s("QUILLORY_TEST_RUN"), s("1")}, {s("QUILLORY_SCRIBE_BASE"), s("https://127.0.0.1/v1")}}, real},
    };
    for (const Case& c : cases) EXPECT_EQ(ScribeTranscriber::defaultBase(Env(c.env)), c.base) << c.base.toStdString();
}

class ScribeClientTest : public ::testing::Test {
protected:
    ScribeTranscriber client(std::optional<QString> key = s("sk-test-123")) {
        ScribeTranscriber transcriber;
        transcriber.baseURL = server.url(s("/v1")).toString();
        transcriber.key = [key] { return key; };
        return transcriber;
    }

    LoopbackHttpServer server;
};

TEST_F(ScribeClientTest, SendsTheFormAndReadsTheAnswer) {
    server.enqueue(s("/v1/speech-to-text"), LoopbackHttpServer::Reply::json(
        R"({"text":"Dzień dobry","language_code":"pl","words":[{"text":"Dzień","start":0,"end":0.5,"speaker_id":"speaker_1"}]})"));
    const std::vector<float> samples = scribeRamp(1600);
    const ScribeResult result = client().transcribe(samples, true, s("pl"));
    EXPECT_EQ(result.text, u(u"Dzień dobry"));
    EXPECT_EQ(result.language, s("pl"));
    ASSERT_EQ(result.words.size(), 1u);
    EXPECT_EQ(result.words[0].speaker, s("speaker_1"));

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("xi-api-key"), "sk-test-123");
    const QRegularExpression contentType(s("^multipart/form-data; boundary=(quillory-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = contentType.match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(match.hasMatch()) << request.header("Content-Type").toStdString();
    const QByteArray expected = ScribeTranscriber::multipartBody(
        match.captured(1).toLatin1(), ScribeTranscriber::fields(ScribeTranscriber::model(Env::process()), true, s("pl")),
        ScribeTranscriber::wav(samples, 16000), s("audio.wav"));
    EXPECT_EQ(request.body, expected);
}

TEST_F(ScribeClientTest, FailedAnswers) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        QString description;
        int status;
        QString journalMessage;
    };
    const Case cases[] = {
        {"401 with a detail object",
         LoopbackHttpServer::Reply::json(R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})", 401),
         s("ElevenLabs HTTP 401: invalid_api_key: Invalid API key"), 401, s("invalid_api_key: Invalid API key")},
        {"204 is no success", LoopbackHttpServer::Reply::text("", 204), s("ElevenLabs HTTP 204: "), 204, QString()},
        {"200 with a detail", LoopbackHttpServer::Reply::json(R"({"detail":"quota exceeded"})"),
         s("ElevenLabs HTTP 200: quota exceeded"), 200, s("quota exceeded")},
        {"500 with a plain body", LoopbackHttpServer::Reply::text("upstream broke", 500),
         s("ElevenLabs HTTP 500: upstream broke"), 500, s("upstream broke")},
        {"200 that is not JSON", LoopbackHttpServer::Reply::text("<html>"),
         s("ElevenLabs returned an unusable response: body is not JSON"), 0, s("body is not JSON")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        try {
            client().transcribe(scribeRamp(160), false, std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const ScribeError& error) {
            EXPECT_EQ(error.sentence(), c.description);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.journalMessage(), c.journalMessage);
            EXPECT_FALSE(error.sentence().contains(s("sk-test-123")));
        }
    }
}

TEST_F(ScribeClientTest, AnEchoedKeyNeverReachesTheErrorOrTheJournalText) {
    const QByteArray echoes[] = {
        R"({"detail":{"status":"invalid_api_key","message":"key sk-test-123 is not valid"}})",
        QByteArray(395, '.') + "xi-api-key: sk-test-123",  // across the 400-character cut
        R"({"detail":"quota exceeded for sk-test-123"})",
    };
    for (const QByteArray& body : echoes) {
        for (int status : {401, 200}) {
            SCOPED_TRACE(body.left(40).toStdString() + " " + std::to_string(status));
            server.enqueue(LoopbackHttpServer::Reply::text(body, status));
            try {
                client().transcribe(scribeRamp(16), false, std::nullopt);
                ADD_FAILURE() << "no error";
            } catch (const ScribeError& error) {
                for (const QString& text : {error.sentence(), error.journalMessage()}) {
                    EXPECT_FALSE(text.contains(s("sk-test"))) << text.toStdString();
                }
            }
        }
    }
}

TEST_F(ScribeClientTest, NothingIsSentWithoutAKeyOrToAPlainAddress) {
    MemorySecretStore empty;
    KeychainKeys::StoreOverride useEmpty(empty);
    MemorySecretStore locked;
    locked.failWith(-1, s("locked"));
    struct Case {
        const char* name;
        std::function<void(ScribeTranscriber&)> arrange;
        QString error;
    };
    const QString noKey = s("No ElevenLabs key stored. Run Quillory -storeKey elevenlabs and pipe the key to it.");
    const Case cases[] = {
        {"no key", [](ScribeTranscriber& t) { t.key = [] { return std::optional<QString>(); }; }, noKey},
        {"an empty key", [](ScribeTranscriber& t) { t.key = [] { return std::optional<QString>(QString()); }; }, noKey},
        {"the stored key of an empty store", [](ScribeTranscriber& t) { t.key = ScribeTranscriber::storedKey; }, noKey},
        {"the stored key of a locked store",
         [&locked](ScribeTranscriber& t) {
             t.key = [&locked] {
                 KeychainKeys::StoreOverride useLocked(locked);
                 return ScribeTranscriber::storedKey();
             };
         },
         noKey},
        {"plain HTTP off the loopback address", [](ScribeTranscriber& t) { t.baseURL = s("http://example.invalid/v1"); },
         s("the speech-to-text service is reached over HTTPS only")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScribeTranscriber transcriber = client();
        c.arrange(transcriber);
        EXPECT_TRUE(thrownText([&] { transcriber.transcribe(scribeRamp(16), false, std::nullopt); }).contains(c.error));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ScribeClientTest, TheStoredKeyTravelsInTheHeader) {
    MemorySecretStore store;
    KeychainKeys::StoreOverride use(store);
    KeychainKeys::store(s("  sk-stored  "), CloudProvider::ElevenLabs);
    server.enqueue(LoopbackHttpServer::Reply::json(R"({"text":"ok"})"));
    ScribeTranscriber transcriber = client();
    transcriber.key = ScribeTranscriber::storedKey;
    EXPECT_EQ(transcriber.transcribe(scribeRamp(16), false, std::nullopt).text, s("ok"));
    EXPECT_EQ(server.requests().first().header("xi-api-key"), "sk-stored");
}

TEST_F(ScribeClientTest, TheTimeLimitAndAStopAbortTheRequest) {
    using namespace std::chrono_literals;
    server.setFallback(LoopbackHttpServer::Reply::json(R"({"text":"late"})").after(5s));

    ScribeTranscriber slow = client();
    slow.timeout = 0.2;
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(thrownText([&] { slow.transcribe(scribeRamp(16), false, std::nullopt); }).contains(s("timed out")));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);

    // The timed-out request may never have reached the server.
    const int seen = server.requestCount();
    std::stop_source stop;
    std::thread stopper([&] {
        server.waitForRequests(seen + 1, 3s);
        stop.request_stop();
    });
    began = std::chrono::steady_clock::now();
    EXPECT_TRUE(thrownText([&] {
        client().transcribe(scribeRamp(16), false, std::nullopt, HttpSession::shared(), stop.get_token());
    }).contains(s("stopped")));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    stopper.join();
}

}  // namespace
