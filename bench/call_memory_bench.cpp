// Peak resident memory of the call transcription road by call length, each
// length in a child process of its own, with a recogniser that answers from
// the script at once. The calls are many distinct three-minute pieces (their
// own words, voices and speaker order) joined end to end, so the audio is
// what a long call costs, not one short call looped. Pieces and calls are
// kept in ~/.cache/quillory-bench/long-calls.
//
//   build/release/bench/call_memory_bench [minutes ...]     (default 30 90 180)
//
// Each line gives the peak (VmHWM), the road's time and a digest of the
// transcript, so a change of representation can show the same note.
#include "BenchScriptAnswers.h"
#include "CallPipeline.h"
#include "GeneratedCall.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPieceSeconds = 180;

const QStringList& vocabulary() {
    static const QStringList words = QStringLiteral(
        "we should look at the numbers again before the meeting on friday because the budget for the "
        "second quarter changed after the board asked for a new plan and nobody has checked the shipping "
        "costs since march so I would like to hear what you think about moving the launch to june or "
        "keeping the date and cutting some features which customers asked for most often in the survey "
        "last month the team in berlin says the server migration will take three more weeks while the "
        "designers want another round of interviews with users who left the product early my worry is "
        "that marketing already booked the conference stand and printed the brochures with the old date "
        "could you send me the spreadsheet with the hiring forecast and the contract for the new office "
        "lease I think the landlord wants an answer by the end of the week otherwise the price goes up "
        "honestly the support queue is the biggest problem right now with response times above two days "
        "let us agree on three priorities write them down and review progress every monday morning")
                                            .split(QLatin1Char(' '));
    return words;
}

// Piece `index`: an owner and two remote voices chosen for it, lines of its
// own words until the piece is nearly full.
AudioFixtures::CallRecipe pieceRecipe(int index) {
    static const QStringList owners{QStringLiteral("en-us"), QStringLiteral("en-gb-scotland"), QStringLiteral("en-029"),
                                    QStringLiteral("en-gb-x-rp")};
    static const QStringList remotes{AudioFixtures::kRemoteVoiceA, AudioFixtures::kRemoteVoiceB,
                                     QStringLiteral("en-gb+f3"),   QStringLiteral("en-gb-x-gbclan"),
                                     QStringLiteral("en-us+f2"),   QStringLiteral("festival:kal_diphone")};
    QRandomGenerator random(quint32(1000 + index));
    AudioFixtures::CallRecipe recipe;
    recipe.ownerVoice = owners[index % owners.size()];
    const QString a = remotes[index % remotes.size()];
    const QString b = remotes[(index + 1 + index / remotes.size()) % remotes.size()];
    recipe.sampleRate = 16000;
    recipe.seconds = kPieceSeconds;
    recipe.lead = 1.0;
    recipe.gap = 0.6 + 0.1 * (index % 5);
    recipe.leakDelay = 0.030 + 0.010 * (index % 6);
    recipe.leakGainDB = -10 - (index % 7);
    // About 2.6 words a second; room is left for slower voices.
    double estimate = recipe.lead;
    while (estimate < 0.75 * kPieceSeconds) {
        const int words = 5 + int(random.bounded(14));
        QStringList said;
        for (int k = 0; k < words; ++k) said << vocabulary()[int(random.bounded(vocabulary().size()))];
        said.front()[0] = said.front()[0].toUpper();
        const int who = int(random.bounded(3));
        recipe.lines.push_back({who == 0, said.join(QLatin1Char(' ')) + QLatin1Char('.'), {},
                                who == 0 ? QString() : who == 1 ? a : b});
        estimate += words / 2.6 + recipe.gap;
    }
    return recipe;
}

QString cacheFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/quillory-bench/long-calls");
    QDir().mkpath(folder);
    return folder;
}

// The first `count` pieces, each made once: the audio (WAV) and its script.
std::vector<AudioFixtures::GeneratedCall> pieces(int count) {
    std::vector<AudioFixtures::GeneratedCall> out;
    for (int k = 0; k < count; ++k) {
        const QString path = cacheFolder() + QStringLiteral("/piece-%1.wav").arg(k, 3, 10, QLatin1Char('0'));
        QFile script(path + QStringLiteral(".json"));
        if (QFileInfo::exists(path) && script.open(QIODevice::ReadOnly)) {
            out.push_back(AudioFixtures::callFromScript(path, script.readAll()));
            continue;
        }
        std::fprintf(stderr, "making piece %d of %d\n", k + 1, count);
        AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(path, pieceRecipe(k));
        std::erase_if(call.lines, [](const AudioFixtures::PlacedLine& line) { return line.end > kPieceSeconds; });
        if (!script.open(QIODevice::WriteOnly)) throw ToolRun::Error(QStringLiteral("cannot write ") + script.fileName());
        script.write(AudioFixtures::callScript(call));
        out.push_back(std::move(call));
    }
    return out;
}

// A call of `minutes` joined from distinct pieces, as an AAC recording; its
// script is kept beside it.
QString longCall(int minutes) {
    const QString path = cacheFolder() + QStringLiteral("/call-%1min.m4a").arg(minutes);
    const QString scriptPath = path + QStringLiteral(".json");
    if (QFileInfo::exists(path) && QFileInfo::exists(scriptPath)) return path;
    const int count = int(std::ceil(minutes * 60.0 / kPieceSeconds));
    const std::vector<AudioFixtures::GeneratedCall> parts = pieces(count);
    AudioFixtures::GeneratedCall joined;
    joined.path = path;
    QFile list(cacheFolder() + QStringLiteral("/call-%1min.txt").arg(minutes));
    if (!list.open(QIODevice::WriteOnly)) throw ToolRun::Error(QStringLiteral("cannot write ") + list.fileName());
    for (int k = 0; k < count; ++k) {
        list.write(QStringLiteral("file '%1'\n").arg(parts[size_t(k)].path).toUtf8());
        for (AudioFixtures::PlacedLine line : parts[size_t(k)].lines) {
            const double shift = k * kPieceSeconds;
            line.start += shift;
            line.end += shift;
            for (auto& word : line.words) {
                word.start += shift;
                word.end += shift;
            }
            joined.lines.push_back(std::move(line));
        }
    }
    list.close();
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                    QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                    QStringLiteral("-i"), list.fileName(), QStringLiteral("-t"), QString::number(minutes * 60),
                    QStringLiteral("-c:a"), QStringLiteral("aac"), path},
                   std::chrono::minutes(20));
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly)) throw ToolRun::Error(QStringLiteral("cannot write ") + scriptPath);
    script.write(AudioFixtures::callScript(joined));
    return path;
}

long statusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLong();
    return -1;
}

// The road on one call; prints "<peak MiB> <seconds> <turns> <digest>".
int child(const QString& path) {
    QFile script(path + QStringLiteral(".json"));
    if (!script.open(QIODevice::ReadOnly)) return 2;
    const AudioFixtures::GeneratedCall call = AudioFixtures::callFromScript(path, script.readAll());
    const long before = statusKilobytes("VmHWM:");
    QElapsedTimer clock;
    clock.start();
    CallPipeline::shared().setRecognisers(std::make_shared<BenchScriptAnswers<AudioFixtures::GeneratedCall>>(call));
    const CallPipeline::Transcription result = CallPipeline::shared().transcribe(path);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const long peak = statusKilobytes("VmHWM:");
    const QByteArray note = CallPipeline::transcriptMarkdown(result.turns).toUtf8() + '\n' +
                            CallPipeline::rawValue(result.attribution).toUtf8() + '\n' +
                            QByteArray::number(double(result.coverage.fraction()), 'g', 9);
    std::printf("%ld %ld %.2f %zu %s\n", peak / 1024, before / 1024, seconds, result.turns.size(),
                QCryptographicHash::hash(note, QCryptographicHash::Sha256).toHex().left(16).constData());
    CallPipeline::shared().setRecognisers(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--child") return child(QString::fromLocal8Bit(argv[2]));

    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::max(1, std::atoi(argv[i])));
    if (lengths.empty()) lengths = {30, 90, 180};
    std::printf("%8s %10s %10s %9s %8s %7s  %s\n", "minutes", "peak MiB", "start MiB", "road s", "x real", "turns",
                "transcript digest");
    for (const int minutes : lengths) {
        const QString path = longCall(minutes);
        QProcess run;
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), path});
        if (!run.waitForFinished(-1) || run.exitCode() != 0) {
            std::printf("%8d failed: %s\n", minutes, run.readAllStandardError().right(2000).constData());
            continue;
        }
        const QList<QByteArray> f = run.readAllStandardOutput().trimmed().split('\n').back().split(' ');
        if (f.size() < 5) continue;
        std::printf("%8d %10s %10s %9s %8.0f %7s  %s\n", minutes, f[0].constData(), f[1].constData(), f[2].constData(),
                    minutes * 60.0 / f[2].toDouble(), f[3].constData(), f[4].constData());
        std::fflush(stdout);
    }
    return 0;
}
