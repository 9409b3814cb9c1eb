// A local speech server over pocketsphinx, for tests that need real
// recognition. Command line as the local speech servers':
//   pocketsphinx_speech_server [-m FILE] [--host H] [--port P]
//                              [--inference-path PATH] [--workers N]
// -m names a JSON file (any file will do; missing keys take Debian's English
// model): "hmm", "lm", "dict" (the model's paths), "log" (each request as a
// JSON line: "samples", "peak", "fields", "text", "received_ms", "done_ms"), "workers",
// "decoder" (more of pocketsphinx's own options, e.g. ["-fwdflat", "no"]).
// Unknown options (-l auto and the like) are ignored. Each request's audio is
// split into utterances at pauses and decoded; the answer is verbose_json
// with one segment per utterance and word times. Up to N decoders (default 4)
// work at once, on one request's utterances or on several requests.
#include "SpeechRequest.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;  // 10 ms, the decoder's frame

struct ServerConfig {
    QString hmm = QStringLiteral("/usr/share/pocketsphinx/model/en-us/en-us");
    QString lm = QStringLiteral("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin");
    QString dict = QStringLiteral("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    QString inferencePath = QStringLiteral("/inference");
    QString logPath;
    int workers = 4;
    // Further decoder options, as pocketsphinx's own command line takes them.
    QStringList decoderArguments;
};

ServerConfig g_config;

// Decoders are costly to make and not shareable: a pool of at most `workers`.
class DecoderPool {
public:
    ps_decoder_t* take() {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return !m_idle.empty() || m_made < g_config.workers; });
        if (!m_idle.empty()) {
            ps_decoder_t* decoder = m_idle.back();
            m_idle.pop_back();
            return decoder;
        }
        ++m_made;
        lock.unlock();
        return make();
    }
    // An idle decoder, or a new one while fewer than `workers` exist; none
    // when all are busy: a request never waits for a second one.
    ps_decoder_t* tryTake() {
        std::unique_lock lock(m_lock);
        if (!m_idle.empty()) {
            ps_decoder_t* decoder = m_idle.back();
            m_idle.pop_back();
            return decoder;
        }
        if (m_made >= g_config.workers) return nullptr;
        ++m_made;
        lock.unlock();
        ps_decoder_t* decoder = make();
        if (!decoder) give(nullptr);
        return decoder;
    }
    void give(ps_decoder_t* decoder) {
        std::lock_guard lock(m_lock);
        if (decoder) m_idle.push_back(decoder);
        else --m_made;
        m_wake.notify_one();
    }

private:
    // Made one at a time: the library's set-up touches its global state (a
    // log file given to a decoder replaces, and closes, the one every other
    // decoder writes to), so decoders made at once crashed a busy server.
    static ps_decoder_t* make() {
        static std::mutex making;
        std::lock_guard guard(making);
        QList<QByteArray> arguments = {"quillory", "-hmm", g_config.hmm.toLocal8Bit(), "-lm", g_config.lm.toLocal8Bit(),
                                       "-dict", g_config.dict.toLocal8Bit(), "-remove_silence", "no"};
        for (const QString& argument : g_config.decoderArguments) arguments << argument.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& argument : arguments) argv.push_back(argument.data());
        cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE);
        ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
        if (config) cmd_ln_free_r(config);
        return decoder;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<ps_decoder_t*> m_idle;
    int m_made = 0;
};

DecoderPool g_pool;
std::mutex g_logLock;

// Longest utterance handed to the decoder. Its search grows with the
// utterance, and a leaky channel can hold speech without a pause for a minute.
constexpr size_t kMaxUtteranceFrames = 1500;  // 15 s
// A long stretch is split at its quietest 100 ms in the back half of the bound.
constexpr size_t kSplitWindow = 10;

// Frames [first, end) in pieces of at most kMaxUtteranceFrames, each cut at
// the quietest window between half the bound and the bound.
void splitLong(const std::vector<double>& level, size_t first, size_t end, std::vector<std::pair<size_t, size_t>>& out) {
    while (end - first > kMaxUtteranceFrames) {
        size_t cut = first + kMaxUtteranceFrames;
        double quietest = INFINITY;
        for (size_t at = first + kMaxUtteranceFrames / 2; at + kSplitWindow <= first + kMaxUtteranceFrames; ++at) {
            double sum = 0;
            for (size_t f = at; f < at + kSplitWindow; ++f) sum += level[f];
            if (sum < quietest) quietest = sum, cut = at + kSplitWindow / 2;
        }
        out.push_back({first, cut});
        first = cut;
    }
    out.push_back({first, end});
}

// Utterances as sample ranges: runs of loud 10 ms frames, split where 300 ms
// or more stay below a tenth of the loud level (never below a small floor),
// padded, and none longer than kMaxUtteranceFrames.
std::vector<std::pair<size_t, size_t>> utterances(const std::vector<qint16>& pcm) {
    const size_t frames = pcm.size() / kFrame;
    std::vector<double> level(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) sum += double(pcm[i]) * pcm[i];
        level[f] = std::sqrt(sum / kFrame) / 32768.0;
    }
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
    const double threshold = std::max(0.003, loud / 10);
    std::vector<std::pair<size_t, size_t>> stretches;
    constexpr size_t pause = 30, pad = 15;
    size_t f = 0;
    while (f < frames) {
        while (f < frames && level[f] < threshold) ++f;
        if (f >= frames) break;
        const size_t first = f;
        size_t quiet = 0, last = f;
        for (; f < frames && quiet < pause; ++f) {
            if (level[f] >= threshold) quiet = 0, last = f;
            else ++quiet;
        }
        const size_t start = first > pad ? first - pad : 0;
        const size_t end = std::min(frames, last + 1 + pad);
        if (last - first >= 5) splitLong(level, start, end, stretches);
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto& [first, end] : stretches) out.push_back({first * kFrame, end * kFrame});
    return out;
}

QString plainWord(const char* word) {
    QString text = QString::fromUtf8(word);
    if (text.startsWith(QLatin1Char('<')) || text.startsWith(QLatin1Char('['))) return {};
    const qsizetype paren = text.indexOf(QLatin1Char('('));  // alternate pronunciations: "the(2)"
    return paren > 0 ? text.left(paren) : text;
}

struct Utterance {
    QJsonArray words;
    QStringList said;
};

Utterance decodeOne(ps_decoder_t* decoder, const std::vector<qint16>& pcm, size_t first, size_t end) {
    const double offset = double(first) / kRate;
    ps_start_utt(decoder);
    ps_process_raw(decoder, pcm.data() + first, end - first, FALSE, TRUE);
    ps_end_utt(decoder);
    Utterance out;
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        const QString word = plainWord(ps_seg_word(seg));
        if (word.isEmpty()) continue;
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(seg, &startFrame, &endFrame);
        const double probability = std::clamp(logmath_exp(ps_get_logmath(decoder), ps_seg_prob(seg, nullptr, nullptr, nullptr)), 0.0, 1.0);
        out.words.append(QJsonObject{{QStringLiteral("word"), QLatin1Char(' ') + word},
                                     {QStringLiteral("start"), offset + startFrame / 100.0},
                                     {QStringLiteral("end"), offset + (endFrame + 1) / 100.0},
                                     {QStringLiteral("probability"), probability}});
        out.said << word;
    }
    return out;
}

// A request's utterances are shared out over the decoders that are idle, so
// one long request alone keeps every worker busy; the answer keeps their order.
QJsonObject decodeAll(const std::vector<qint16>& pcm) {
    ps_decoder_t* decoder = g_pool.take();
    if (!decoder) return {};
    const std::vector<std::pair<size_t, size_t>> pieces = utterances(pcm);
    std::vector<Utterance> decoded(pieces.size());
    std::atomic<size_t> next{0};
    const auto work = [&](ps_decoder_t* own) {
        for (size_t k = next++; k < pieces.size(); k = next++) decoded[k] = decodeOne(own, pcm, pieces[k].first, pieces[k].second);
        g_pool.give(own);
    };
    std::vector<std::thread> helpers;
    while (helpers.size() + 1 < pieces.size()) {
        ps_decoder_t* extra = g_pool.tryTake();
        if (!extra) break;
        helpers.emplace_back(work, extra);
    }
    work(decoder);
    for (std::thread& helper : helpers) helper.join();

    QJsonArray segments;
    QStringList texts;
    for (const Utterance& utterance : decoded) {
        if (utterance.said.isEmpty()) continue;
        const QString text = utterance.said.join(QLatin1Char(' '));
        segments.append(QJsonObject{{QStringLiteral("id"), segments.size()},
                                    {QStringLiteral("seek"), 0},
                                    {QStringLiteral("start"), utterance.words.first().toObject().value(QStringLiteral("start"))},
                                    {QStringLiteral("end"), utterance.words.last().toObject().value(QStringLiteral("end"))},
                                    {QStringLiteral("text"), QLatin1Char(' ') + text},
                                    {QStringLiteral("temperature"), 0.0},
                                    {QStringLiteral("avg_logprob"), -0.3},
                                    {QStringLiteral("compression_ratio"), 1.2},
                                    {QStringLiteral("no_speech_prob"), 0.01},
                                    {QStringLiteral("words"), utterance.words}});
        texts << text;
    }
    return QJsonObject{{QStringLiteral("task"), QStringLiteral("transcribe")},
                       {QStringLiteral("language"), QStringLiteral("english")},
                       {QStringLiteral("duration"), double(pcm.size()) / kRate},
                       {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
                       {QStringLiteral("segments"), segments}};
}

void logRequest(const QJsonObject& entry) {
    if (g_config.logPath.isEmpty()) return;
    std::lock_guard lock(g_logLock);
    SpeechRequest::appendLog(g_config.logPath, entry);
}

void serve(int fd) {
    QByteArray head;
    const QByteArray body = SpeechRequest::read(fd, head);
    const auto [method, path] = SpeechRequest::requestLine(head);
    if (method == "GET" && path == QLatin1String("/health")) {
        SpeechRequest::answer(fd, 200, R"({"status":"ok"})");
    } else if (method != "POST" || path != g_config.inferencePath) {
        SpeechRequest::answer(fd, 404, R"({"error":"not found"})");
    } else {
        QJsonObject entry{{QStringLiteral("received_ms"), QDateTime::currentMSecsSinceEpoch()}};
        const SpeechRequest::Form form = SpeechRequest::parseForm(head, body);
        qint64 count = 0;
        bool silent = false;
        double peak = 0;
        const QString bad = SpeechRequest::checkWav(form.file, count, silent, peak);
        entry[QStringLiteral("fields")] = form.fields;
        entry[QStringLiteral("samples")] = count;
        entry[QStringLiteral("peak")] = peak;
        if (!bad.isEmpty()) {
            SpeechRequest::answer(fd, 400, QJsonDocument(QJsonObject{{QStringLiteral("error"), bad}}).toJson(QJsonDocument::Compact));
        } else {
            std::vector<qint16> pcm;
            pcm.reserve(size_t(count));
            for (float x : SpeechRequest::wavSamples(form.file)) pcm.push_back(qint16(std::lround(x * 32768.0f)));
            const QJsonObject reply = decodeAll(pcm);
            entry[QStringLiteral("text")] = reply.value(QStringLiteral("text"));
            if (reply.isEmpty()) SpeechRequest::answer(fd, 500, R"({"error":"the recogniser did not load"})");
            else SpeechRequest::answer(fd, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
        }
        entry[QStringLiteral("done_ms")] = QDateTime::currentMSecsSinceEpoch();
        logRequest(entry);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    QString host = QStringLiteral("127.0.0.1"), model;
    int port = 8080;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == QLatin1String("-m") || arg == QLatin1String("--model")) model = next, ++i;
        else if (arg == QLatin1String("--host")) host = next, ++i;
        else if (arg == QLatin1String("--port")) port = next.toInt(), ++i;
        else if (arg == QLatin1String("--inference-path")) g_config.inferencePath = next, ++i;
        else if (arg == QLatin1String("--workers")) g_config.workers = std::max(1, next.toInt()), ++i;
    }
    if (!model.isEmpty()) {
        QFile file(model);
        const QJsonObject settings =
            file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        g_config.hmm = settings.value(QStringLiteral("hmm")).toString(g_config.hmm);
        g_config.lm = settings.value(QStringLiteral("lm")).toString(g_config.lm);
        g_config.dict = settings.value(QStringLiteral("dict")).toString(g_config.dict);
        g_config.logPath = settings.value(QStringLiteral("log")).toString();
        g_config.workers = std::max(1, settings.value(QStringLiteral("workers")).toInt(g_config.workers));
        for (const QJsonValue& argument : settings.value(QStringLiteral("decoder")).toArray())
            g_config.decoderArguments << argument.toString();
    }
    // The library's log goes nowhere, once for every decoder.
    err_set_logfp(nullptr);
    // Fail at start, not on the first request, when the model is missing.
    ps_decoder_t* first = g_pool.take();
    if (!first) {
        std::fprintf(stderr, "pocketsphinx speech server: cannot load the model %s\n", qPrintable(g_config.hmm));
        return 2;
    }
    g_pool.give(first);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "pocketsphinx speech server: cannot listen on %s:%d: %s\n", qPrintable(host), port,
                     std::strerror(errno));
        return 3;
    }
    std::fprintf(stderr, "pocketsphinx speech server listening on %s:%d\n", qPrintable(host), port);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
