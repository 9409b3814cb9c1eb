// Overheads of the language-model engines, each beside a baseline:
//   build/release/bench/engines_bench
#include "AIEngineError.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"
#include "CaptureJournal.h"
#include "ClaudeCLIEngine.h"
#include "FallbackEngine.h"
#include "Log.h"
#include "OllamaBootstrap.h"
#include "OllamaRuntime.h"
#include "ServerSupervisor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class StepEngine : public AIEngine {
public:
    StepEngine(QString name, bool fails) : m_name(std::move(name)), m_fails(fails) {}
    QString name() const override { return m_name; }
    CallAnalysis analyze(const AnalysisRequest&) const override {
        if (m_fails) throw AIEngineError::notConfigured(QStringLiteral("scripted failure"));
        CallAnalysis analysis;
        analysis.title = QStringLiteral("answer");
        return analysis;
    }

private:
    QString m_name;
    bool m_fails;
};

void benchChain(const QString& folder) {
    const QString journal = folder + QStringLiteral("/journal.jsonl");
    const AnalysisRequest request{};
    auto answer = std::make_shared<StepEngine>(QStringLiteral("answer"), false);
    const FallbackEngine chain(std::make_shared<StepEngine>(QStringLiteral("first"), true),
                               {{QStringLiteral("second"), [] { return std::make_shared<StepEngine>(QStringLiteral("second"), true); }},
                                {QStringLiteral("answer"), [answer] { return answer; }}},
                               [journal](const QString& e, const QJsonObject& f) { CaptureJournal::append(e, f, journal); });
    const int n = 2000;
    auto start = BenchClock::now();
    for (int i = 0; i < n; ++i) chain.analyze(request);
    const double chainSeconds = secondsSince(start);
    start = BenchClock::now();
    for (int i = 0; i < n; ++i) answer->analyze(request);
    const double directSeconds = secondsSince(start);
    start = BenchClock::now();
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            CaptureJournal::append(QStringLiteral("analysis-fallback"),
                                   {{QStringLiteral("from"), QStringLiteral("first")}, {QStringLiteral("to"), QStringLiteral("second")}},
                                   journal);
    }
    const double appendSeconds = secondsSince(start);
    const double step = (chainSeconds - directSeconds) / (2.0 * n);
    const double threeAppends = appendSeconds / n;
    std::printf("chain step: %.1f us; 3 journal appends: %.1f us; ratio %.2f (goal <= 1)\n", step * 1e6,
                threeAppends * 1e6, step / threeAppends);
}

void benchClaude(const QString& folder) {
    const QString envelope = folder + QStringLiteral("/envelope.json");
    QFile out(envelope);
    out.open(QIODevice::WriteOnly);
    out.write(R"({"type":"result","result":"{\"title\":\"T\",\"summary\":\"S\"}","usage":{"input_tokens":5,"output_tokens":2}})");
    out.close();
    const QString script = folder + QStringLiteral("/claude");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\ncat > /dev/null; cat '" + QFile::encodeName(envelope) + "'\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ClaudeCLIEngine engine;
    engine.model = QStringLiteral("sonnet");
    engine.binary = script;
    engine.home = folder;
    engine.journal = [](const QString&, const QJsonObject&) {};
    const AnalysisRequest request{QStringLiteral("Ann"), {}, {}, {}, QStringLiteral("Mic: hi"), true, {}, {}, {}};
    std::vector<double> engineRuns, bareRuns;
    for (int i = 0; i < 50; ++i) {
        auto start = BenchClock::now();
        engine.analyze(request);
        engineRuns.push_back(secondsSince(start));

        start = BenchClock::now();
        const QByteArray path = QFile::encodeName(script);
        char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, path.constData(), &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        int status = 0;
        waitpid(pid, &status, 0);
        bareRuns.push_back(secondsSince(start));
    }
    const double a = median(engineRuns), b = median(bareRuns);
    std::printf("claude engine run: %.2f ms; fork-exec-wait: %.2f ms; ratio %.2f (goal <= 2)\n", a * 1e3, b * 1e3, a / b);
}

QByteArray pullStream(int lines) {
    QByteArray stream;
    stream.reserve(qsizetype(lines) * 70);
    for (int i = 0; i < lines; ++i) {
        stream += R"({"status":"pulling 1a2b3c","digest":"sha256:1a2b","total":4000000000,"completed":)";
        stream += QByteArray::number(qint64(i) * 4000) + "}\n";
    }
    return stream;
}

// Lines per second through the pull's reader and fold, and through a raw split.
std::pair<double, double> foldRates(const QByteArray& stream, int lines) {
    const qsizetype chunk = 16 * 1024;
    OllamaPullProgress progress;
    progress.model = QStringLiteral("m");
    OllamaBootstrap::LineReader reader([&](const QByteArray& line) {
        progress = OllamaBootstrap::fold(progress, line);
        return true;
    });
    auto start = BenchClock::now();
    for (qsizetype at = 0; at < stream.size(); at += chunk) reader.feed(stream.mid(at, chunk));
    reader.finish();
    const double folded = secondsSince(start);
    qsizetype counted = 0;
    start = BenchClock::now();
    QByteArray partial;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        const QByteArray piece = partial + stream.mid(at, chunk);
        const QList<QByteArray> parts = piece.split('\n');
        counted += parts.size() - 1;
        partial = parts.last();
    }
    const double raw = secondsSince(start);
    if (counted != lines || progress.completed == 0) std::printf("(mismatch)\n");
    return {lines / folded, lines / raw};
}

void benchPull() {
    const auto [small, smallRaw] = foldRates(pullStream(10'000), 10'000);
    const auto [big, bigRaw] = foldRates(pullStream(1'000'000), 1'000'000);
    std::printf("pull folding: %.0f lines/s against a raw split's %.0f: 1/%.0f of its rate (goal >= 1/100)\n", big,
                bigRaw, bigRaw / big);
    std::printf("pull folding at 10,000 lines: %.0f lines/s; drop to 1,000,000: %.2fx (goal <= 2)\n", small,
                small / big);
}

void benchCrash(const QString& folder) {
    const quint16 port = ServerSupervisor::freePort();
    qputenv("FAKE_OLLAMA_SCRIPT", QFile::encodeName(folder + QStringLiteral("/script.json")));
    qputenv("FAKE_OLLAMA_LOG", QFile::encodeName(folder + QStringLiteral("/requests.jsonl")));
    // The fake's own start: spawn to answer, with a tight poll.
    auto start = BenchClock::now();
    {
        const QByteArray program = QStringLiteral(QUILLORY_FAKE_OLLAMA).toLocal8Bit();
        const QByteArray host = "OLLAMA_HOST=127.0.0.1:" + QByteArray::number(port);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(host.constData()));
        env.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("serve"), nullptr};
        pid_t pid = 0;
        posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, env.data());
        while (!OllamaRuntime::probeVersion(port)) QThread::usleep(200);
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const double own = secondsSince(start);
    QThread::msleep(200);

    OllamaRuntime::Options options;
    options.port = port;
    options.ollamaPath = QStringLiteral(QUILLORY_FAKE_OLLAMA);
    options.logPath = folder + QStringLiteral("/ollama-serve.log");
    options.journal = [](const QString&, const QJsonObject&) {};
    OllamaRuntime runtime(options);
    runtime.resolve();
    const qint64 pid = runtime.childPid();
    start = BenchClock::now();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    while (runtime.childPid() == pid || runtime.childPid() == 0 || !OllamaRuntime::probeVersion(port)) QThread::usleep(500);
    const double back = secondsSince(start);
    runtime.stop();
    std::printf("crash to answer: %.3f s; the fake's own start: %.3f s; over it: %.3f s (goal <= 1.6)\n", back, own,
                back - own);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    QTemporaryDir folder;
    benchChain(folder.path());
    benchClaude(folder.path());
    benchPull();
    benchCrash(folder.path());
    return 0;
}
