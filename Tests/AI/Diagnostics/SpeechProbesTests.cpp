#include "AIEngineError.h"
#include "ParakeetASR.h"
#include "CallPipeline.h"
#include "SettingsSandbox.h"
#include "PipelineProbes.h"
#include "ProbeFixtures.h"
#include "SpeechProbes.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>

namespace {

QString probeWrite(const QString& path, const std::vector<std::vector<float>>& channels) {
    return channels.size() == 1 ? ProbeFixtures::writeMono(path, channels[0])
                                : ProbeFixtures::writeCall(path, channels[0], channels[1]);
}

std::vector<float> probeTone(double seconds, float amplitude) {
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(float(i) * 0.07f);
    return samples;
}

// One segment of words, each given as text, start and end.
RecognisedSegment probeSegment(const std::vector<std::tuple<const char*, float, float>>& words) {
    RecognisedSegment segment;
    segment.words.emplace();
    for (const auto& [word, start, end] : words) {
        segment.text += u' ' + QString::fromUtf8(word);
        segment.words->push_back({u' ' + QString::fromUtf8(word), {}, start, end, 0.9f});
    }
    segment.start = words.empty() ? 0 : std::get<1>(words.front());
    segment.end = words.empty() ? 0 : std::get<2>(words.back());
    return segment;
}

std::vector<ParakeetASR::TokenTiming> probeTokens(const std::vector<std::tuple<const char*, float, float>>& words) {
    std::vector<ParakeetASR::TokenTiming> tokens;
    for (const auto& [word, start, end] : words) tokens.push_back({u'\u2581' + QString::fromUtf8(word), start, end});
    return tokens;
}

float probePeak(std::span<const float> samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
}

// What the probes' recognisers were asked and when; answers come from the test.
struct ProbeScript {
    struct Call {
        int engine = 0;  // which recogniser object
        QString kind;    // "detect", "whisper", "parakeet"
        QString channel;  // "mic" for the louder fixture channel, else "sys"
        std::optional<QString> language;
        std::chrono::steady_clock::time_point start, end;
    };
    std::mutex lock;
    int made = 0;
    bool whisperAvailable = true;
    std::chrono::milliseconds delay{0};
    std::set<QString> whisperFailsOn;  // channels
    QString detected = s("pl");
    bool parakeetAvailable = true;
    std::set<QString> parakeetFailsOn;
    // What each engine hears per channel; Whisper's words carry their times only when asked for.
    std::map<QString, std::vector<RecognisedSegment>> whisperSegments;
    std::map<QString, std::vector<ParakeetASR::TokenTiming>> parakeetTokens;
    std::vector<Call> calls;

    std::vector<Call> snapshot() {
        std::lock_guard guard(lock);
        return calls;
    }
};

class ProbeEngines : public CallRecognisers {
public:
    ProbeEngines(std::shared_ptr<ProbeScript> script, int id) : m_script(std::move(script)), m_id(id) {}

    void loadWhisper(const QString&) override {
        if (!m_script->whisperAvailable) throw AIEngineError::notConfigured(s("no Whisper server in this test"));
        m_loaded = true;
    }
    bool whisperLoaded() const override { return m_loaded; }
    std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                   const WhisperRecognizer::DecodingOptions& options,
                                                   std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        ProbeScript::Call call;
        call.engine = m_id;
        call.kind = options.chunking == WhisperRecognizer::Chunking::None && !options.language ? s("detect") : s("whisper");
        call.channel = probePeak(samples) > 0.2f ? s("mic") : s("sys");
        call.language = options.language;
        call.start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(m_script->delay);
        call.end = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(m_script->lock);
            m_script->calls.push_back(call);
        }
        if (m_script->whisperFailsOn.count(call.channel))
            throw AIEngineError::badResponse(s("speech server answered HTTP 500"));
        WhisperRecognizer::Result result;
        result.language = options.language.value_or(m_script->detected);
        result.segments = m_script->whisperSegments[call.channel];
        for (RecognisedSegment& segment : result.segments) {
            result.text += segment.text;
            if (!options.wordTimestamps) segment.words.reset();
        }
        return {result};
    }
    bool parakeetReady() override { return m_script->parakeetAvailable; }
    ParakeetRecognizer::Result parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                        std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        ProbeScript::Call call;
        call.engine = m_id;
        call.kind = s("parakeet");
        call.channel = probePeak(samples) > 0.2f ? s("mic") : s("sys");
        {
            std::lock_guard guard(m_script->lock);
            m_script->calls.push_back(call);
        }
        if (m_script->parakeetFailsOn.count(call.channel))
            throw AIEngineError::badResponse(s("speech server answered HTTP 500"));
        ParakeetRecognizer::Result result;
        result.tokenTimings = m_script->parakeetTokens[call.channel];
        QStringList words;
        for (const auto& token : result.tokenTimings) words << token.token.mid(1);
        result.text = words.join(u' ');
        return result;
    }
    ScribeResult scribe(size_t, const WhisperRecognizer::SampleReader&, bool, const std::optional<QString>&,
                        std::stop_token) override {
        return {};
    }

private:
    std::shared_ptr<ProbeScript> m_script;
    int m_id = 0;
    bool m_loaded = false;
};

// Answers what it was given; throws when told to.
class ProbeDiarizer : public SpeakerDiarizer {
public:
    ProbeDiarizer(Diarization answer, bool fails) : m_answer(std::move(answer)), m_fails(fails) {}
    void prepare() override {
        if (m_fails) throw std::runtime_error("the diarizer's models are missing");
    }
    Diarization process(const std::vector<float>&) override { return m_answer; }

private:
    Diarization m_answer;
    bool m_fails = false;
};

class SpeechProbesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SpeechProbes::setRecogniserFactory([script = m_script] {
            std::lock_guard guard(script->lock);
            return std::make_shared<ProbeEngines>(script, script->made++);
        });
    }
    void TearDown() override {
        SpeechProbes::setRecogniserFactory({});
        CallPipeline::shared().setDiarizerFactory({});
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // The fake speech server as the program of a model folder, with `script` as its model file;
    // returns the file its requests are logged to.
    static QString installFakeServer(SettingsSandbox& sandbox, const QString& folder, QJsonObject script) {
        const QString folderPath = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
        QDir().mkpath(folderPath);
        const QString log = folderPath + s("/requests.log");
        script[s("log")] = log;
        QFile model(folderPath + s("/model.json"));
        EXPECT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(QJsonDocument(script).toJson());
        sandbox.settings().set(s("speechServers/%1/program").arg(folder), s(QUILLORY_FAKE_SPEECH_SERVER));
        return log;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<ProbeScript> m_script = std::make_shared<ProbeScript>();
};

TEST_F(SpeechProbesTest, LanguageProbeLinesPerChannel) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;  // empty: no file
        bool whisperAvailable;
        QString expected;
        bool measured;
        int detections;  // a channel of 30 s or less is one piece: its three votes share one decode
    };
    const std::vector<float> zeros(16000 * 6, 0.0f);
    const std::vector<Case> cases = {
        {"zeros on both", {zeros, zeros}, true,
         s("LANG-PROBE f.wav\n  mic: 0.1min  SILENT (-inf dB), no language claimed\n"
           "  sys: 0.1min  SILENT (-inf dB), no language claimed"), true, 0},
        {"one-channel file: the second is empty", {probeTone(24, 0.3f)}, true,
         s("LANG-PROBE f.wav\n  mic: 0.4min  -13.5dB  verdict=pl\n"
           "  sys: 0.0min  SILENT (-inf dB), no language claimed"), true, 1},
        {"20 s or less abstains", {probeTone(20, 0.3f), probeTone(20, 0.01f)}, true,
         s("LANG-PROBE f.wav\n  mic: 0.3min  -13.5dB  verdict=abstain (no majority)\n"
           "  sys: 0.3min  -43.0dB  verdict=abstain (no majority)"), true, 0},
        {"quiet channel is silent", {probeTone(24, 0.3f), probeTone(24, 0.005f)}, true,
         s("LANG-PROBE f.wav\n  mic: 0.4min  -13.5dB  verdict=pl\n"
           "  sys: 0.4min  SILENT (-49.0 dB), no language claimed"), true, 1},
        {"missing file", {}, true, s("LANG-PROBE f.wav\n  mic: cannot load\n  sys: cannot load"), false, 0},
        {"a server that fails", {probeTone(24, 0.3f), probeTone(24, 0.1f)}, true,
         s("LANG-PROBE f.wav\n  mic: 0.4min  -13.5dB  verdict=abstain (no majority)\n"
           "LANG-PROBE f.wav: whisper failed on mic: AI engine returned an unusable response: speech server answered HTTP 500\n"
           "  sys: 0.4min  -23.0dB  verdict=pl"), false, 2},
        {"no Whisper server", {zeros, zeros}, false, s("LANG-PROBE f.wav: Whisper speech server unavailable"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("f.wav");
        QFile::remove(file);
        if (!c.channels.empty()) probeWrite(file, c.channels);
        m_script->whisperAvailable = c.whisperAvailable;
        m_script->whisperFailsOn = std::string_view(c.name) == "a server that fails" ? std::set<QString>{s("mic")}
                                                                                      : std::set<QString>{};
        m_script->calls.clear();
        const ProbeReport report = PipelineProbes::langProbe(file);
        EXPECT_EQ(report.text, c.expected);
        EXPECT_EQ(report.measured, c.measured);
        EXPECT_EQ(int(m_script->snapshot().size()), c.detections);
    }
}

TEST_F(SpeechProbesTest, AsrBenchLineFromItsTimes) {
    struct Case {
        double minutes, seq1, conc, seq2;
        std::optional<QString> language;
        QString expected;
    };
    const std::vector<Case> cases = {
        {30.0, 100, 60, 110, std::nullopt,
         s("ASR-BENCH c.m4a audio=30.0min lang=auto | seq=100s/110s conc=60s | speedup=1.67x drift=10%")},
        {2.5, 110, 60, 100, s("pl"),
         s("ASR-BENCH c.m4a audio=2.5min lang=pl | seq=110s/100s conc=60s | speedup=1.67x drift=10%")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechProbes::asrBenchLine(s("c.m4a"), c.minutes, c.language, c.seq1, c.conc, c.seq2), c.expected);
}

TEST_F(SpeechProbesTest, AsrBenchOverlapsOnlyTheConcurrentPass) {
    const QString file = probeWrite(path("call.wav"), {probeTone(6, 0.3f), probeTone(6, 0.1f)});
    m_script->delay = std::chrono::milliseconds(150);
    const ProbeReport report = PipelineProbes::asrBench(file, s("pl"));
    EXPECT_TRUE(report.measured);
    EXPECT_TRUE(report.text.startsWith(s("ASR-BENCH call.wav audio=0.1min lang=pl | seq="))) << report.text.toStdString();
    EXPECT_FALSE(report.text.contains(u'\n'));
    EXPECT_EQ(m_script->made, 2) << "recognisers A and B";

    std::vector<ProbeScript::Call> calls = m_script->snapshot();
    ASSERT_EQ(calls.size(), 6u);
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    const auto overlap = [](const ProbeScript::Call& a, const ProbeScript::Call& b) { return b.start < a.end && a.start < b.end; };
    EXPECT_FALSE(overlap(calls[0], calls[1]));
    EXPECT_TRUE(overlap(calls[2], calls[3])) << "mic on A and sys on B at once";
    EXPECT_FALSE(overlap(calls[4], calls[5]));
    EXPECT_NE(calls[2].engine, calls[3].engine);
    for (size_t i : {0u, 1u, 4u, 5u}) EXPECT_EQ(calls[i].engine, 0) << "the sequential passes run on A";
    for (const auto& call : calls) EXPECT_EQ(call.language, std::optional<QString>(s("pl")));
}

TEST_F(SpeechProbesTest, AsrBenchOnOneLocalSpeechServer) {
    // Recognisers A and B are clients of one server: the fake, answering each
    // request a second late, so that a loaded machine's own delays cannot
    // pass for a wait.
    TempHome home;
    SettingsSandbox sandbox;
    SpeechProbes::setRecogniserFactory({});
    CallPipeline::shared().setEnvironment(Env());
    const QString log =
        installFakeServer(sandbox, WhisperRecognizer::folderName(CallPipeline::asrModel(Env())),
                          {{s("default"), QJsonObject{{s("text"), s(" hello")}, {s("delay_ms"), 1000}}}});

    const QString file = probeWrite(path("call.wav"), {probeTone(6, 0.3f), probeTone(6, 0.1f)});
    const ProbeReport report = PipelineProbes::asrBench(file, s("en"));
    SpeechServers::shared().stopAll();
    EXPECT_TRUE(report.measured) << report.text.toStdString();
    EXPECT_TRUE(report.text.startsWith(s("ASR-BENCH call.wav audio=0.1min lang=en | seq="))) << report.text.toStdString();

    QFile requests(log);
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly));
    std::vector<qint64> received;
    for (const QByteArray& line : requests.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(s("method")).toString() == s("POST") && !entry.value(s("silent")).toBool())
            received.push_back(qint64(entry.value(s("received_ms")).toDouble()));
    }
    ASSERT_EQ(received.size(), 6u);
    std::sort(received.begin(), received.end());
    EXPECT_GE(received[1] - received[0], 1000) << "sequential requests wait for each other";
    EXPECT_LT(received[3] - received[2], 1000) << "the concurrent pass has both requests in the server at once";
    EXPECT_GE(received[5] - received[4], 1000);
    CallPipeline::shared().setEnvironment(Env());
}

TEST_F(SpeechProbesTest, AsrBenchShortReports) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;
        bool whisperAvailable;
        std::set<QString> failsOn;
        QString expectedEnd;
        bool measured;
        int made;
    };
    const std::vector<Case> cases = {
        {"silent system channel", {probeTone(3, 0.3f), std::vector<float>(48000, 0.0f)}, true, {},
         s("call.wav: dead channel, nothing to overlap"), true, 0},
        {"missing file", {}, true, {}, s("call.wav: cannot load"), false, 0},
        {"no Whisper server", {probeTone(3, 0.3f), probeTone(3, 0.1f)}, false, {}, s("call.wav: engines unavailable"),
         false, 1},
        {"a failed decode is reported, not timed as a result", {probeTone(3, 0.3f), probeTone(3, 0.1f)}, true, {s("sys")},
         s("\nASR-BENCH call.wav: whisper failed on sys: AI engine returned an unusable response: speech server "
           "answered HTTP 500"),
         false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("call.wav");
        QFile::remove(file);
        if (!c.channels.empty()) probeWrite(file, c.channels);
        m_script->made = 0;
        m_script->whisperAvailable = c.whisperAvailable;
        m_script->whisperFailsOn = c.failsOn;
        const ProbeReport report = PipelineProbes::asrBench(file, std::nullopt);
        EXPECT_TRUE(report.text.endsWith(c.expectedEnd)) << report.text.toStdString();
        EXPECT_EQ(report.measured, c.measured);
        EXPECT_EQ(m_script->made, c.made);
    }
}

TEST_F(SpeechProbesTest, DiarizationProbeEntries) {
    const auto segment = [](const char* id, float start, float end) {
        DiarizedSegment out;
        out.speakerId = QString::fromUtf8(id);
        out.start = start;
        out.end = end;
        return out;
    };
    Diarization two;
    two.segments = {segment("1", 0, 3), segment("2", 3, 9), segment("1", 9, 10)};
    two.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}, {s("2"), {0, 3}}};
    Diarization three;
    three.segments = {segment("3", 0, 2), segment("1", 2, 4), segment("2", 4, 5)};
    three.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}, {s("2"), {-2, 0}}, {s("3"), {1, 0}}};
    Diarization noEmbeddings;
    noEmbeddings.segments = {segment("1", 0, 4)};
    noEmbeddings.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}};
    // A long speaker and two short ones: one found by the centroids, one
    // class by class (frames too far from the long one's to be joined).
    Diarization shortOnes;
    shortOnes.segments = {segment("1", 0, 20), segment("2", 20, 30), segment("3", 30, 38)};
    shortOnes.speakers = std::map<QString, std::vector<float>>{{s("1"), {1, 0}}, {s("2"), {0, 1}}, {s("3"), {1, 0.2f}}};
    for (int i = 0; i < 200; ++i) {
        VoiceFeatures::Frame frame;
        frame.pitchHz = 120;
        frame.cepstra[1] = float(i % 7);
        shortOnes.voiceClasses[s("1")].add(frame);
        frame.pitchHz = 150;
        frame.cepstra[2] = 8;
        shortOnes.voiceClasses[s("3")].add(frame);
    }
    const QString classes = ProbeText::format(
        "%.2f", VoiceClassStats::distance(shortOnes.voiceClasses.at(s("1")), shortOnes.voiceClasses.at(s("3"))));

    struct Case {
        const char* name;
        int channel;
        std::vector<double> thresholds;
        Diarization answer;
        bool fails;
        QString expected;
        bool measured;
    };
    const std::vector<Case> cases = {
        {"standing diarizers", 0, {}, two, false,
         s("DIAR-PROBE f.wav mic: default: 2 clusters [2=6s 1=4s] dist{1-2=1.41} call{Remote 1=1 Remote 2=2} | "
           "tuned: 2 clusters [2=6s 1=4s] dist{1-2=1.41} call{Mic=1 Remote 1=2}"),
         true},
        {"thresholds, equal times keep their order", 1, {0.6, 0.8}, three, false,
         s("DIAR-PROBE f.wav sys: thr=0.60: 3 clusters [3=2s 1=2s 2=1s] dist{1-2=2.00 1-3=0.00 2-3=2.00} "
           "call{Remote 1=1,3 Remote 2=2; 3 merged into 1} | "
           "thr=0.80: 3 clusters [3=2s 1=2s 2=1s] dist{1-2=2.00 1-3=0.00 2-3=2.00} call{Remote 1=1,3 Remote 2=2; 3 merged into 1}"),
         true},
        {"no segments", 0, {0.6}, Diarization{}, false, s("DIAR-PROBE f.wav mic: thr=0.60: 0 clusters [] call{}"), true},
        {"one embedding gives no distances", 0, {0.6}, noEmbeddings, false,
         s("DIAR-PROBE f.wav mic: thr=0.60: 1 clusters [1=4s] call{Remote 1=1}"), true},
        {"short speakers folded, by the centroids and class by class", 1, {0.6}, shortOnes, false,
         s("DIAR-PROBE f.wav sys: thr=0.60: 3 clusters [1=20s 2=10s 3=8s] dist{1-2=1.41 1-3=0.20 2-3=1.27} "
           "call{Remote 1=1,2,3; 2 (10s) folded into 1 (1.41); 3 (8s) folded into 1 (classes ") + classes + s(")}"),
         true},
        {"a diarizer that cannot prepare", 0, {0.6}, two, true,
         s("DIAR-PROBE f.wav: failed (the diarizer's models are missing)"), false},
    };
    const QString file = probeWrite(path("f.wav"), {probeTone(2, 0.3f), probeTone(2, 0.1f)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DiarizerConfig> made;
        CallPipeline::shared().setDiarizerFactory([&](const DiarizerConfig& config) {
            made.push_back(config);
            return std::make_shared<ProbeDiarizer>(c.answer, c.fails);
        });
        const ProbeReport report = PipelineProbes::diarProbe(file, c.channel, c.thresholds);
        EXPECT_EQ(report.text, c.expected);
        EXPECT_EQ(report.measured, c.measured);
        if (!c.fails && !c.thresholds.empty()) {
            ASSERT_EQ(made.size(), c.thresholds.size());
            for (size_t i = 0; i < made.size(); ++i) {
                EXPECT_FLOAT_EQ(made[i].clusteringThreshold, float(c.thresholds[i]));
                EXPECT_EQ(made[i].maxSpeakers, std::optional<int>(4));
            }
        }
    }
}

TEST_F(SpeechProbesTest, DiarizationProbeOfADeadChannelRunsNoDiarizer) {
    const QString file = probeWrite(path("f.wav"), {probeTone(2, 0.3f), std::vector<float>(32000, 0.0005f)});
    int made = 0;
    CallPipeline::shared().setDiarizerFactory([&](const DiarizerConfig&) {
        ++made;
        return std::make_shared<ProbeDiarizer>(Diarization{}, false);
    });
    const ProbeReport report = PipelineProbes::diarProbe(file, 1, {});
    EXPECT_EQ(report.text, s("DIAR-PROBE f.wav: sys channel dead"));
    EXPECT_TRUE(report.measured);
    EXPECT_EQ(made, 0);
}

TEST_F(SpeechProbesTest, EngineBenchReports) {
    using Words = std::vector<std::tuple<const char*, float, float>>;
    const Words four = {{"Hello", 0.1f, 0.4f}, {"there.", 0.5f, 0.9f}, {"General", 1.0f, 1.4f}, {"Kenobi", 1.5f, 1.9f}};
    const Words half = {{"Hello", 0.1f, 0.4f}, {"there.", 0.5f, 0.9f}};
    struct Case {
        const char* name;
        Words parakeet;
        bool whisperFails, parakeetFails, parakeetAvailable;
        QString expected;  // the speed-up, a ratio of two short times, reads "X"
        bool measured;
    };
    const QString whisperLine = s("  whisper :     0s      4 words\n");
    const QString whisperHead = s("  whisper  head:  Hello there.  General Kenobi\n");
    const std::vector<Case> cases = {
        {"the same words", four, false, false, true,
         s("ENGINE-BENCH f.wav audio=0.1min lang=auto\n") + whisperLine +
             s("  parakeet:     0s      4 words  tokenTimings=4\n"
               "  speedup=X  agreement=1.000 (LCS share of the longer stream)\n") +
             whisperHead + s("  parakeet head: Hello there. General Kenobi"),
         true},
        {"the first half", half, false, false, true,
         s("ENGINE-BENCH f.wav audio=0.1min lang=auto\n") + whisperLine +
             s("  parakeet:     0s      2 words  tokenTimings=2\n"
               "  speedup=X  agreement=0.500 (LCS share of the longer stream)\n") +
             whisperHead + s("  parakeet head: Hello there."),
         true},
        {"Parakeet hears nothing", {}, false, false, true,
         s("ENGINE-BENCH f.wav audio=0.1min lang=auto\n") + whisperLine +
             s("  parakeet:     0s      0 words  tokenTimings=0\n"
               "  speedup=X  agreement=0.000 (LCS share of the longer stream)\n") +
             whisperHead + s("  parakeet head: "),
         true},
        {"Whisper fails", four, true, false, true,
         s("ENGINE-BENCH f.wav audio=0.1min lang=auto\n"
           "  whisper :     0s      0 words\n"
           "  parakeet:     0s      4 words  tokenTimings=4\n"
           "  speedup=X  agreement=0.000 (LCS share of the longer stream)\n"
           "  whisper  head: \n"
           "  parakeet head: Hello there. General Kenobi\n"
           "ENGINE-BENCH f.wav: whisper failed on mic: AI engine returned an unusable response: speech server answered HTTP 500"),
         false},
        {"Parakeet fails", four, false, true, true,
         s("ENGINE-BENCH f.wav audio=0.1min lang=auto\n") + whisperLine +
             s("  parakeet:     0s      0 words  tokenTimings=0\n"
               "  speedup=X  agreement=0.000 (LCS share of the longer stream)\n") +
             whisperHead +
             s("  parakeet head: \n"
               "ENGINE-BENCH f.wav: parakeet failed on mic: AI engine returned an unusable response: speech server "
               "answered HTTP 500"),
         false},
        {"no Parakeet model", four, false, false, false, s("ENGINE-BENCH f.wav: parakeet models unavailable"), false},
    };
    const QString file = probeWrite(path("f.wav"), {probeTone(6, 0.3f), probeTone(6, 0.1f)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_script->calls.clear();
        m_script->whisperSegments = {{s("mic"), {probeSegment({four[0], four[1]}), probeSegment({four[2], four[3]})}}};
        m_script->parakeetTokens = {{s("mic"), probeTokens(c.parakeet)}};
        m_script->whisperFailsOn = c.whisperFails ? std::set<QString>{s("mic")} : std::set<QString>{};
        m_script->parakeetFailsOn = c.parakeetFails ? std::set<QString>{s("mic")} : std::set<QString>{};
        m_script->parakeetAvailable = c.parakeetAvailable;
        ProbeReport report = PipelineProbes::engineBench(file, std::nullopt);
        report.text.replace(QRegularExpression(s("speedup=\\S+")), s("speedup=X"));
        EXPECT_EQ(report.text, c.expected);
        EXPECT_EQ(report.measured, c.measured);
        const auto calls = m_script->snapshot();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().kind, s("whisper")) << "Whisper decodes before the Parakeet model is loaded";
    }
    EXPECT_EQ(PipelineProbes::engineBench(path("missing.wav"), s("en")), ProbeReport::failure(s("ENGINE-BENCH missing.wav: cannot load")));
}

TEST_F(SpeechProbesTest, HallucinationProbeReports) {
    using Words = std::vector<std::tuple<const char*, float, float>>;
    const Words spoken = {{"Hello", 0.2f, 0.6f}, {"there.", 0.8f, 1.2f}};
    const Words withGhost = {{"Hello", 0.2f, 0.6f}, {"there.", 0.8f, 1.2f}, {"Ghost", 4.0f, 4.5f}};
    const QString header = s("HALLU-PROBE f.wav lang=en speech-floor=0.04s pad=0.15s\n");
    const QString deadSys = s("  sys: dead channel, skipped");
    struct Case {
        const char* name;
        Words whisper, parakeet;
        bool parakeetFails;
        QString expected;
        bool measured;
    };
    const std::vector<Case> cases = {
        {"both engines agree", spoken, spoken, false,
         header + s("  mic: whisper 2 words (0s) | parakeet 2 words (0s) | agreement=1.000\n"
                    "  mic parakeet-only: 0 words | in-speech 0 (0.0%) | in-silence 0\n"
                    "  mic whisper-only: 0 words | in-speech 0 (0.0%) | in-silence 0\n") + deadSys,
         true},
        {"a word only Whisper heard, in silence", withGhost, spoken, false,
         header + s("  mic: whisper 3 words (0s) | parakeet 2 words (0s) | agreement=0.667\n"
                    "  mic parakeet-only: 0 words | in-speech 0 (0.0%) | in-silence 0\n"
                    "  mic whisper-only: 1 words | in-speech 0 (0.0%) | in-silence 1\n"
                    "SILENT mic whisper 4.00 4.50 ghost\n") + deadSys,
         true},
        {"Parakeet fails: no verdicts, no SILENT lines", withGhost, spoken, true,
         header + s("  mic: whisper 3 words (0s) | parakeet 0 words (0s) | agreement=0.000\n"
                    "HALLU-PROBE f.wav: parakeet failed on mic: AI engine returned an unusable response: speech "
                    "server answered HTTP 500\n") + deadSys,
         false},
    };
    // Speech for the first two seconds of the microphone, then silence; nothing on the system channel.
    const QString file =
        probeWrite(path("f.wav"), {ProbeFixtures::joined(probeTone(2, 0.3f), std::vector<float>(64000, 0.0f)),
                                   std::vector<float>(96000, 0.0f)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_script->calls.clear();
        m_script->whisperSegments = {{s("mic"), {probeSegment(c.whisper)}}};
        m_script->parakeetTokens = {{s("mic"), probeTokens(c.parakeet)}};
        m_script->parakeetFailsOn = c.parakeetFails ? std::set<QString>{s("mic")} : std::set<QString>{};
        const ProbeReport report = PipelineProbes::hallucinationProbe(file, std::nullopt);
        EXPECT_EQ(report.text, c.expected);
        EXPECT_EQ(report.measured, c.measured);
        const auto calls = m_script->snapshot();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].language, std::optional<QString>(s("en")));
    }
}

TEST_F(SpeechProbesTest, HallucinationProbeRefusalsComeBeforeAnyRequest) {
    const QString file = probeWrite(path("f.wav"), {probeTone(2, 0.3f), probeTone(2, 0.1f)});
    EXPECT_EQ(PipelineProbes::hallucinationProbe(file, s("de")),
              ProbeReport::failure(s("HALLU-PROBE f.wav: parakeet does not serve language de")));
    EXPECT_EQ(m_script->made, 0) << "no recogniser made for a language Parakeet does not serve";
    m_script->parakeetAvailable = false;
    EXPECT_EQ(PipelineProbes::hallucinationProbe(file, s("en")),
              ProbeReport::failure(s("HALLU-PROBE f.wav: parakeet models unavailable")));
    m_script->parakeetAvailable = true;
    m_script->whisperAvailable = false;
    EXPECT_EQ(PipelineProbes::hallucinationProbe(file, s("en")),
              ProbeReport::failure(s("HALLU-PROBE f.wav: Whisper speech server unavailable")));
    EXPECT_TRUE(m_script->snapshot().empty());
}

TEST_F(SpeechProbesTest, HallucinationProbeWhenParakeetsServerAnswers500) {
    TempHome home;
    SettingsSandbox sandbox;
    SpeechProbes::setRecogniserFactory({});
    CallPipeline::shared().setEnvironment(Env());
    const QJsonArray words{QJsonArray{s(" Hello"), 0.1, 0.4}, QJsonArray{s(" there."), 0.5, 0.9},
                           QJsonArray{s(" Ghost"), 2.5, 2.9}};
    installFakeServer(sandbox, WhisperRecognizer::folderName(CallPipeline::asrModel(Env())),
                      {{s("default"), QJsonObject{{s("text"), s(" Hello there. Ghost")}, {s("words"), words}}}});
    installFakeServer(sandbox, ParakeetRecognizer::modelName(ParakeetRecognizer::Version::v3),
                      {{s("default"), QJsonObject{{s("status"), 500}, {s("raw"), s("{\"error\":\"out of memory\"}")}}}});

    const QString file = probeWrite(path("f.wav"), {ProbeFixtures::joined(probeTone(1, 0.3f), std::vector<float>(32000, 0.0f)),
                                                     std::vector<float>(48000, 0.0f)});
    const ProbeReport report = PipelineProbes::hallucinationProbe(file, std::nullopt);
    SpeechServers::shared().stopAll();
    EXPECT_FALSE(report.measured);
    QStringList lines = report.text.split(u'\n');
    lines.replaceInStrings(QRegularExpression(s("\\(\\d+s\\)")), s("(Ns)"));
    ASSERT_EQ(lines.size(), 4) << report.text.toStdString();
    EXPECT_EQ(lines[1], s("  mic: whisper 3 words (Ns) | parakeet 0 words (Ns) | agreement=0.000"));
    EXPECT_TRUE(lines[2].startsWith(s("HALLU-PROBE f.wav: parakeet failed on mic: ")) && lines[2].contains(s("500")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], s("  sys: dead channel, skipped"));
    EXPECT_FALSE(report.text.contains(s("SILENT"))) << "the words Whisper alone heard are no verdict";
    CallPipeline::shared().setEnvironment(Env());
}

}  // namespace
