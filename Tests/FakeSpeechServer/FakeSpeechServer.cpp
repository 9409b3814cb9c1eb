// A fake local speech server for tests. Command line as whisper.cpp's server
// (-m/--model, --host, --port, --inference-path, -l; others are ignored). The
// model file is a JSON script, read at start:
//   "loading_ms": answer 503 for this long after start
//   "ignore_term": ignore SIGTERM
//   "log": where each request is logged as a JSON line (default: model + ".log"),
//          with the time it arrived ("received_ms", since the epoch) and the
//          audio's sample count and peak level ("samples", "peak", 0 to 1)
//   "replies": replies used in order for audio that is not silent, then "default"
//   "silence": the reply for all-zero audio (default: text "")
//   "html": every answer is an HTML page
// A reply: "text", "language" (default "english"), "words" ([word, start, end]
// lists), "segments" (sent as they stand), "delay_ms", "status", "raw" (the
// body as it stands), "hang" (never answer), "exit" (exit with that code
// instead of answering), "die_once" (a file: the first such request of any
// run of the server makes it and kills the server; the others answer).
// Script mode: "call" {"audio": a generated call, "lines": its script
// (AudioFixtures::callScript)} answers every request with what is audible of
// the call in the audio received (ScriptedCallSpeech): its words shifted to
// the piece, their language, word timings. POST /v1/speech-to-text answers as
// the cloud service does, with a speaker id per voice when "diarize" is true.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "GeneratedCall.h"
#include "SpeechRequest.h"
#include "ScriptedCallSpeech.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using SpeechRequest::answer;
using SpeechRequest::checkWav;
using SpeechRequest::parseForm;
using SpeechRequest::wavSamples;

namespace {

struct FakeConfig {
    QJsonObject script;
    QString model;
    QString inferencePath = QStringLiteral("/inference");
    QString logPath;
    std::chrono::steady_clock::time_point started;
};

FakeConfig g_config;
std::unique_ptr<ScriptedCallSpeech> g_speech;
std::mutex g_mutex;
int g_nextReply = 0;

QByteArray verboseJson(const QJsonObject& reply, qint64 samples) {
    const double duration = samples / 16000.0;
    const QString text = reply.value(QStringLiteral("text")).toString();
    QJsonObject out{{QStringLiteral("task"), QStringLiteral("transcribe")},
                    {QStringLiteral("language"), reply.value(QStringLiteral("language")).toString(QStringLiteral("english"))},
                    {QStringLiteral("duration"), duration},
                    {QStringLiteral("text"), text}};
    if (reply.contains(QStringLiteral("segments"))) {
        out[QStringLiteral("segments")] = reply.value(QStringLiteral("segments"));
    } else {
        QJsonArray words;
        for (const QJsonValue& item : reply.value(QStringLiteral("words")).toArray()) {
            const QJsonArray w = item.toArray();
            words.append(QJsonObject{{QStringLiteral("word"), w.at(0)},
                                     {QStringLiteral("start"), w.at(1)},
                                     {QStringLiteral("end"), w.at(2)},
                                     {QStringLiteral("probability"), w.size() > 3 ? w.at(3) : QJsonValue(0.9)}});
        }
        QJsonObject segment{{QStringLiteral("id"), 0},
                            {QStringLiteral("seek"), 0},
                            {QStringLiteral("start"), 0.0},
                            {QStringLiteral("end"), duration},
                            {QStringLiteral("text"), text},
                            {QStringLiteral("temperature"), 0.0},
                            {QStringLiteral("avg_logprob"), -0.25},
                            {QStringLiteral("compression_ratio"), 1.2},
                            {QStringLiteral("no_speech_prob"), 0.01},
                            {QStringLiteral("words"), words}};
        out[QStringLiteral("segments")] = QJsonArray{segment};
        out[QStringLiteral("words")] = words;
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// What the call script says is audible in the received audio.
QByteArray scriptedWhisper(const std::vector<float>& samples, const QJsonObject& fields) {
    const auto heard = g_speech->hear(samples);
    const QString language = fields.value(QStringLiteral("language")).toString(heard.language);
    QJsonArray segments;
    QStringList texts;
    int id = 0;
    for (const auto& line : heard.lines) {
        QJsonArray words;
        for (const auto& word : line.words)
            words.append(QJsonObject{{QStringLiteral("word"), QLatin1Char(' ') + word.word},
                                     {QStringLiteral("start"), word.start},
                                     {QStringLiteral("end"), word.end},
                                     {QStringLiteral("probability"), 0.9}});
        segments.append(QJsonObject{{QStringLiteral("id"), id++},
                                    {QStringLiteral("seek"), 0},
                                    {QStringLiteral("start"), line.start},
                                    {QStringLiteral("end"), line.end},
                                    {QStringLiteral("text"), QLatin1Char(' ') + line.line->text},
                                    {QStringLiteral("temperature"), 0.0},
                                    {QStringLiteral("avg_logprob"), -0.2},
                                    {QStringLiteral("compression_ratio"), 1.2},
                                    {QStringLiteral("no_speech_prob"), 0.01},
                                    {QStringLiteral("words"), words}});
        texts << line.line->text;
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("task"), QStringLiteral("transcribe")},
                                     {QStringLiteral("language"), language},
                                     {QStringLiteral("duration"), double(samples.size()) / 16000.0},
                                     {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
                                     {QStringLiteral("segments"), segments}})
        .toJson(QJsonDocument::Compact);
}

QByteArray scriptedScribe(const std::vector<float>& samples, const QJsonObject& fields) {
    const auto heard = g_speech->hear(samples);
    const bool diarize = fields.value(QStringLiteral("diarize")).toString() == QLatin1String("true");
    QJsonArray words;
    QStringList texts;
    for (const auto& line : heard.lines) {
        for (const auto& word : line.words) {
            QJsonObject out{{QStringLiteral("text"), word.word},
                            {QStringLiteral("start"), word.start},
                            {QStringLiteral("end"), word.end},
                            {QStringLiteral("type"), QStringLiteral("word")}};
            if (diarize) out[QStringLiteral("speaker_id")] = line.line->voice;
            words.append(out);
        }
        texts << line.line->text;
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("language_code"), heard.language},
                                     {QStringLiteral("language_probability"), 1.0},
                                     {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
                                     {QStringLiteral("words"), words}})
        .toJson(QJsonDocument::Compact);
}

void logRequest(const QJsonObject& entry) {
    std::lock_guard lock(g_mutex);
    SpeechRequest::appendLog(g_config.logPath, entry);
}

void serve(int fd) {
    QByteArray head;
    const QByteArray body = SpeechRequest::read(fd, head);
    const auto [method, path] = SpeechRequest::requestLine(head);
    QJsonObject entry{{QStringLiteral("method"), QString::fromUtf8(method)},
                      {QStringLiteral("path"), path},
                      {QStringLiteral("received_ms"), QDateTime::currentMSecsSinceEpoch()}};
    const QJsonObject& script = g_config.script;
    if (script.value(QStringLiteral("html")).toBool()) {
        answer(fd, 200, "<html><body>hello</body></html>", "text/html");
    } else if (std::chrono::steady_clock::now() - g_config.started <
               std::chrono::milliseconds(script.value(QStringLiteral("loading_ms")).toInt())) {
        entry[QStringLiteral("status")] = 503;
        answer(fd, 503, R"({"error":"loading model"})");
    } else if (method == "GET" && path == QStringLiteral("/health")) {
        answer(fd, 200, R"({"status":"ok"})");
    } else if (g_speech && method == "POST" &&
               (path == g_config.inferencePath || path.endsWith(QStringLiteral("/speech-to-text")))) {
        const SpeechRequest::Form form = parseForm(head, body);
        entry[QStringLiteral("fields")] = form.fields;
        const std::vector<float> samples = wavSamples(form.file);
        entry[QStringLiteral("samples")] = qint64(samples.size());
        entry[QStringLiteral("status")] = 200;
        logRequest(entry);
        answer(fd, 200, path == g_config.inferencePath ? scriptedWhisper(samples, form.fields)
                                                       : scriptedScribe(samples, form.fields));
        ::close(fd);
        return;
    } else if (method != "POST" || path != g_config.inferencePath) {
        entry[QStringLiteral("status")] = 404;
        answer(fd, 404, R"({"error":"not found"})");
    } else {
        const SpeechRequest::Form form = parseForm(head, body);
        entry[QStringLiteral("fields")] = form.fields;
        qint64 samples = 0;
        bool silent = false;
        double peak = 0;
        const QString bad = checkWav(form.file, samples, silent, peak);
        entry[QStringLiteral("samples")] = samples;
        entry[QStringLiteral("peak")] = peak;
        entry[QStringLiteral("silent")] = silent;
        if (!bad.isEmpty()) {
            entry[QStringLiteral("status")] = 400;
            entry[QStringLiteral("wav_error")] = bad;
            logRequest(entry);
            answer(fd, 400, QJsonDocument(QJsonObject{{QStringLiteral("error"), bad}}).toJson(QJsonDocument::Compact));
            ::close(fd);
            return;
        }
        QJsonObject reply;
        if (silent) {
            reply = script.value(QStringLiteral("silence")).toObject(QJsonObject{{QStringLiteral("text"), QString()}});
        } else {
            std::lock_guard lock(g_mutex);
            const QJsonArray replies = script.value(QStringLiteral("replies")).toArray();
            reply = g_nextReply < replies.size() ? replies.at(g_nextReply++).toObject()
                                                 : script.value(QStringLiteral("default")).toObject();
        }
        const int status = reply.value(QStringLiteral("status")).toInt(200);
        entry[QStringLiteral("status")] = status;
        logRequest(entry);
        if (reply.contains(QStringLiteral("exit"))) ::_exit(reply.value(QStringLiteral("exit")).toInt());
        if (reply.contains(QStringLiteral("die_once"))) {
            QFile marker(reply.value(QStringLiteral("die_once")).toString());
            if (marker.open(QIODevice::NewOnly)) {
                marker.close();
                ::raise(SIGKILL);
            }
        }
        if (reply.value(QStringLiteral("hang")).toBool()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.value(QStringLiteral("delay_ms")).toInt()));
        const QByteArray out = reply.contains(QStringLiteral("raw")) ? reply.value(QStringLiteral("raw")).toString().toUtf8()
                                                                     : verboseJson(reply, samples);
        answer(fd, status, out);
        ::close(fd);
        return;
    }
    logRequest(entry);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == QLatin1String("-m") || arg == QLatin1String("--model")) g_config.model = next, ++i;
        else if (arg == QLatin1String("--host")) host = next, ++i;
        else if (arg == QLatin1String("--port")) port = next.toInt(), ++i;
        else if (arg == QLatin1String("--inference-path")) g_config.inferencePath = next, ++i;
    }
    QFile model(g_config.model);
    if (!model.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake speech server: cannot read model %s\n", qPrintable(g_config.model));
        return 2;
    }
    g_config.script = QJsonDocument::fromJson(model.readAll()).object();
    g_config.logPath = g_config.script.value(QStringLiteral("log")).toString(g_config.model + QStringLiteral(".log"));
    g_config.started = std::chrono::steady_clock::now();
    if (g_config.script.value(QStringLiteral("ignore_term")).toBool()) ::signal(SIGTERM, SIG_IGN);
    if (g_config.script.contains(QStringLiteral("call"))) {
        const QJsonObject call = g_config.script.value(QStringLiteral("call")).toObject();
        g_speech = std::make_unique<ScriptedCallSpeech>(AudioFixtures::callFromScript(
            call.value(QStringLiteral("audio")).toString(),
            QJsonDocument(call.value(QStringLiteral("lines")).toArray()).toJson(QJsonDocument::Compact)));
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "fake speech server: cannot listen on %s:%d: %s\n", qPrintable(host), port, std::strerror(errno));
        return 3;
    }
    std::fprintf(stderr, "fake speech server listening on %s:%d\n", qPrintable(host), port);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
