// The language vote beside a language given, on a real offline recogniser
// (the pocketsphinx speech server standing in for the call model, Whisper's
// road): the call road's transcription of an 82 s and a 164 s call, once with
// the vote and once with English given, side by side and in turns, several
// times. Per call: the median wall time of each and their ratio; whether the
// vote's run sent the server exactly the pieces the other sent, every time;
// how often the two transcripts were the same, beside how often two runs
// with the language given were (pocketsphinx's decoders, several at once,
// now and then hear the same piece a little differently); and the most
// requests the server had in hand at once in each.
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

// A run's requests as the server logged them: what each carried, and the
// most that were in hand at one moment.
struct Requests {
    std::vector<std::pair<qint64, double>> pieces;  // samples, peak; sorted
    int mostInFlight = 0;
};

Requests requestsOf(const QString& log) {
    Requests out;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return out;
    std::vector<std::pair<qint64, int>> events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        out.pieces.push_back({qint64(entry.value(QStringLiteral("samples")).toDouble()),
                              entry.value(QStringLiteral("peak")).toDouble()});
        events.push_back({qint64(entry.value(QStringLiteral("received_ms")).toDouble()), 1});
        events.push_back({qint64(entry.value(QStringLiteral("done_ms")).toDouble()), -1});
    }
    std::sort(out.pieces.begin(), out.pieces.end());
    std::sort(events.begin(), events.end());
    int now = 0;
    for (const auto& [at, step] : events) out.mostInFlight = std::max(out.mostInFlight, now += step);
    return out;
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

    struct Run {
        double seconds = 0;
        QString transcript;
        Requests requests;
    };
    const auto transcribe = [&](const QString& path, const std::optional<QString>& language) {
        QFile::remove(log);
        QElapsedTimer clock;
        clock.start();
        const CallPipeline::Transcription t = pipeline.run([&] { return pipeline.transcribe(path, language); }).result();
        return Run{double(clock.nsecsElapsed()) / 1e9, transcriptText(t), requestsOf(log)};
    };
    transcribe(calls.front().path, QStringLiteral("en"));  // the server starts
    std::printf("call  | vote (s)  given (s)  ratio | same pieces | same transcript: vote, given | requests in hand at "
                "most: vote / given   (%d decoders, median of %d)\n",
                decoders, repeats);
    for (const Call& call : calls) {
        std::vector<double> vote, given;
        bool samePieces = true;
        int sameText = 0, sameGiven = 0, voteInFlight = 0, givenInFlight = 0;
        std::optional<QString> firstGiven;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            // In turns, so that a change in the machine's load falls on both.
            Run withVote, withLanguage;
            if (repeat % 2 == 0) {
                withVote = transcribe(call.path, std::nullopt);
                withLanguage = transcribe(call.path, QStringLiteral("en"));
            } else {
                withLanguage = transcribe(call.path, QStringLiteral("en"));
                withVote = transcribe(call.path, std::nullopt);
            }
            vote.push_back(withVote.seconds), given.push_back(withLanguage.seconds);
            samePieces = samePieces && withVote.requests.pieces == withLanguage.requests.pieces;
            sameText += withVote.transcript == withLanguage.transcript;
            if (firstGiven) sameGiven += withLanguage.transcript == *firstGiven;
            else firstGiven = withLanguage.transcript;
            voteInFlight = std::max(voteInFlight, withVote.requests.mostInFlight);
            givenInFlight = std::max(givenInFlight, withLanguage.requests.mostInFlight);
            std::fprintf(stderr, "%.0f s call, run %d: vote %.1f s, given %.1f s\n", call.seconds, repeat + 1,
                         withVote.seconds, withLanguage.seconds);
        }
        std::printf("%4.0f s | %8.1f  %9.1f  %5.2f | %-11s | %d of %d, %d of %d | %d / %d\n", call.seconds, median(vote),
                    median(given), median(vote) / median(given), samePieces ? "yes" : "NO", sameText, repeats, sameGiven,
                    repeats - 1, voteInFlight, givenInFlight);
        std::fflush(stdout);
    }
    SpeechServers::shared().stopAll();
    return 0;
}
