// The language vote beside a language given, on a real offline recogniser
// (the pocketsphinx speech server standing in for the call model, Whisper's
// road): the call road's transcription of an 82 s and a 164 s call, once with
// the vote and once with English given, side by side and in turns, several
// times. Per call: the median wall time of each, their ratio, whether the two
// gave the same transcript every time, and the most requests the server had
// in hand at once in each.
//
//   build/release/bench/language_vote_bench [repeats] [decoders]
#include "CallPipeline.h"
#include "CallRecognisers.h"
#include "GeneratedCall.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "WhisperRecognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.size() % 2 ? values[values.size() / 2]
                                                  : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// The most requests of the log that were in hand at one moment.
int mostInFlight(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    std::vector<std::pair<qint64, int>> events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        events.push_back({qint64(entry.value(QStringLiteral("received_ms")).toDouble()), 1});
        events.push_back({qint64(entry.value(QStringLiteral("done_ms")).toDouble()), -1});
    }
    std::sort(events.begin(), events.end());
    int now = 0, most = 0;
    for (const auto& [at, step] : events) most = std::max(most, now += step);
    return most;
}

QString transcriptText(const CallPipeline::Transcription& t) {
    QString text;
    for (const CallPipeline::Turn& turn : t.turns) text += turn.speaker + QStringLiteral(": ") + turn.text + u'\n';
    return text;
}

// The festival call's lines that end by `seconds` - 2, once or twice over, in a call of that length.
AudioFixtures::CallRecipe callOf(const AudioFixtures::GeneratedCall& spoken, double seconds, int copies) {
    AudioFixtures::CallRecipe recipe = AudioFixtures::threeFestivalVoicesRecipe();
    std::vector<AudioFixtures::CallLine> lines;
    for (size_t i = 0; i < recipe.lines.size() && i < spoken.lines.size(); ++i)
        if (spoken.lines[i].end * copies <= seconds - 2) lines.push_back(recipe.lines[i]);
    recipe.lines.clear();
    for (int copy = 0; copy < copies; ++copy) recipe.lines.insert(recipe.lines.end(), lines.begin(), lines.end());
    recipe.seconds = seconds;
    return recipe;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillory-bench-XXXXXX"));
    TempHome::redirectProcess(home.path());
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int decoders = argc > 2 ? std::max(1, atoi(argv[2])) : 4;
    SettingsSandbox sandbox;

    const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
    const QString folderPath = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
    QDir().mkpath(folderPath);
    const QString log = home.filePath(QStringLiteral("requests.jsonl"));
    QFile model(folderPath + QStringLiteral("/model.json"));
    if (!model.open(QIODevice::WriteOnly)) return 1;
    model.write(QJsonDocument(QJsonObject{{QStringLiteral("log"), log},
                                          {QStringLiteral("workers"), decoders},
                                          {QStringLiteral("decoder"), QJsonArray{QStringLiteral("-fwdflat"), QStringLiteral("no")}}})
                    .toJson());
    model.close();
    sandbox.settings().set(QStringLiteral("speechServers/%1/program").arg(folder), QStringLiteral(QUILLORY_POCKETSPHINX_SERVER));
    CallPipeline& pipeline = CallPipeline::shared();
    pipeline.setRecognisers(std::make_shared<ServerCallRecognisers>());
    pipeline.setEnvironment(Env({{QStringLiteral("QUILLORY_CALL_ENGINE"), QStringLiteral("whisper")}}));

    const AudioFixtures::GeneratedCall spoken =
        AudioFixtures::generatedCall(home.filePath(QStringLiteral("lines.wav")), AudioFixtures::threeFestivalVoicesRecipe());
    struct Call {
        double seconds;
        QString path;
    };
    std::vector<Call> calls;
    for (const auto& [seconds, copies] : {std::pair{82.0, 1}, std::pair{164.0, 2}}) {
        const QString path = home.filePath(QStringLiteral("call-%1.m4a").arg(int(seconds)));
        AudioFixtures::generatedCall(path, callOf(spoken, seconds, copies));
        calls.push_back({seconds, path});
    }

    const auto transcribe = [&](const QString& path, const std::optional<QString>& language, double& seconds, int& inFlight) {
        QFile::remove(log);
        QElapsedTimer clock;
        clock.start();
        const CallPipeline::Transcription t = pipeline.run([&] { return pipeline.transcribe(path, language); }).result();
        seconds = double(clock.nsecsElapsed()) / 1e9;
        inFlight = std::max(inFlight, mostInFlight(log));
        return transcriptText(t);
    };
    {
        double seconds = 0;
        int inFlight = 0;
        transcribe(calls.front().path, QStringLiteral("en"), seconds, inFlight);  // the server starts
    }
    std::printf("call  | vote (s)  given (s)  ratio | same transcript | requests in hand at most: vote / given   (%d decoders, median of %d)\n",
                decoders, repeats);
    for (const Call& call : calls) {
        std::vector<double> vote, given;
        bool same = true;
        int voteInFlight = 0, givenInFlight = 0;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            double a = 0, b = 0;
            // In turns, so that a change in the machine's load falls on both.
            QString withVote, withLanguage;
            if (repeat % 2 == 0) {
                withVote = transcribe(call.path, std::nullopt, a, voteInFlight);
                withLanguage = transcribe(call.path, QStringLiteral("en"), b, givenInFlight);
            } else {
                withLanguage = transcribe(call.path, QStringLiteral("en"), b, givenInFlight);
                withVote = transcribe(call.path, std::nullopt, a, voteInFlight);
            }
            vote.push_back(a), given.push_back(b);
            same = same && withVote == withLanguage;
            std::fprintf(stderr, "%.0f s call, run %d: vote %.1f s, given %.1f s\n", call.seconds, repeat + 1, a, b);
        }
        std::printf("%4.0f s | %8.1f  %9.1f  %5.2f | %-15s | %d / %d\n", call.seconds, median(vote), median(given),
                    median(vote) / median(given), same ? "yes" : "NO", voteInFlight, givenInFlight);
        std::fflush(stdout);
    }
    SpeechServers::shared().stopAll();
    return 0;
}
