// Ten dictations through the real program on real recognition: festival's
// voices into the virtual microphone of a private audio server, Control+Space
// held on a private X server, pocketsphinx behind the speech servers' request,
// cleanup off. Per dictation: the words said and pasted, their word error
// rate, the time from key release to the paste, and the recogniser's own time
// on the same audio (from its request log).
//   build/release/bench/dictation_real_speech
#include "AudioFixtures.h"
#include "DictationRoadRig.h"
#include "PrivateXServer.h"
#include "Settings.h"
#include "SpeechServerConfig.h"
#include "TestProcess.h"
#include "WordErrorRate.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

struct Said {
    const char* voice;
    const char* text;
};

// Voices the project's other fixtures do not speak dictations in; plain
// words, no numbers or names, so the rules change nothing but the case and
// the full stop.
constexpr Said kSaid[] = {
    {"cmu_us_slt_arctic_hts", "please send the report to the whole team before the end of the day"},
    {"kal_diphone", "remind me to call the office about the new parking rules tomorrow morning"},
    {"ked_diphone", "the meeting went well and everyone agreed to move the launch to next month"},
    {"cmu_us_slt_arctic_hts", "we need more time to test the system before we show it to the customer"},
    {"kal_diphone", "could you check whether the train leaves at noon or later in the afternoon"},
    {"ked_diphone", "i think the budget is too small for the work they want us to do"},
    {"cmu_us_slt_arctic_hts", "thank you for the quick answer and for the notes from the last call"},
    {"kal_diphone", "the house needs a new roof before the winter comes and the rain starts"},
    {"ked_diphone", "let us meet at the coffee shop near the station after work on friday"},
    {"cmu_us_slt_arctic_hts", "write down that the printer on the second floor is broken again"},
};

void fail(const QString& what) {
    std::fprintf(stderr, "dictation_real_speech: %s\n", qPrintable(what));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillory-bench-XXXXXX"));
    TestProcess::prepare(home.path());
    PrivateXServer display;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    DictationRoadRig rig;
    // pocketsphinx stands in for the default dictation model; its log gives
    // each request's audio, answer and times.
    const QString folder = SpeechServerConfig::modelCacheDir() + QStringLiteral("/parakeet-tdt-0.6b-v3");
    QDir().mkpath(folder);
    const QString log = rig.dir.filePath(QStringLiteral("requests.jsonl"));
    {
        QFile model(folder + QStringLiteral("/model.json"));
        if (!model.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write the model file"));
        model.write(QJsonDocument(QJsonObject{{QStringLiteral("log"), log}}).toJson());
    }
    const Settings settings = Settings::standard();
    settings.set(QStringLiteral("speechServers/parakeet-tdt-0.6b-v3/program"), QStringLiteral(QUILLORY_POCKETSPHINX_SERVER));
    settings.set(QStringLiteral("cleanupEngine"), QStringLiteral("off"));

    // Each voice's lines in one festival run (its start is slow); paplay
    // plays festival's files as they are.
    std::map<QString, std::vector<std::pair<QString, QString>>> byVoice;
    std::vector<QString> voices;
    for (const Said& said : kSaid) {
        voices.push_back(rig.dir.filePath(QStringLiteral("said-%1.wav").arg(voices.size())));
        byVoice[QLatin1String(said.voice)].push_back({QString::fromLatin1(said.text), voices.back()});
    }
    for (const auto& [voice, lines] : byVoice) AudioFixtures::festivalLines(voice, lines);

    QString error;
    if (!rig.startAudio(&error)) fail(error);
    rig.roomTone(900);
    if (!rig.startTarget(&error)) fail(error);
    if (!rig.startProgram(&error, [&] { return rig.errors.contains("preloaded"); })) fail(error);
    if (!rig.focusTarget(&error)) fail(error);

    std::printf("%-3s %-22s %5s %6s %6s %8s %9s %9s %9s  %s\n", "#", "voice", "said", "pasted", "WER", "changed",
                "paste ms", "recog ms", "rest ms", "pasted text");
    double errors = 0, saidWords = 0;
    std::vector<double> rest;
    for (size_t i = 0; i < voices.size(); ++i) {
        const QString before = rig.fieldText();
        const qsizetype filed = rig.errors.count("dictation filed as");
        rig.dictate(voices[i]);
        const qint64 releasedAt = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        if (!spinUntil([&] { return rig.fieldText() != before; }, 120000))
            fail(QStringLiteral("dictation %1 never reached the field:\n%2").arg(i + 1).arg(QString::fromUtf8(rig.errors)));
        const double pasteMs = double(sinceRelease.nsecsElapsed()) / 1e6;
        const QString now = rig.fieldText();
        const QString pasted = now.startsWith(before) ? now.mid(before.size()) : now;
        spinUntil([&] { return rig.errors.count("dictation filed as") > filed; }, 20000);

        // The dictation's requests: those received after the release; the
        // longest one carries the dictation's words.
        DictationRoadRig::HeardRequest request;
        double recogniserMs = 0;
        for (const auto& r : DictationRoadRig::heardRequests(log)) {
            if (r.receivedMs < releasedAt - 100) continue;
            recogniserMs += double(r.doneMs - r.receivedMs);
            if (r.samples > request.samples) request = r;
        }
        const QStringList said = WordErrorRate::words(QString::fromLatin1(kSaid[i].text));
        const QStringList heard = WordErrorRate::words(pasted);
        const double wer = WordErrorRate::rate(said, heard);
        // Words the program lost or changed between the recogniser and the field.
        const double changed = WordErrorRate::rate(WordErrorRate::words(request.text), heard);
        errors += wer * double(said.size());
        saidWords += double(said.size());
        rest.push_back(pasteMs - recogniserMs);
        std::printf("%-3zu %-22s %5lld %6lld %5.0f%% %7.0f%% %9.0f %9.0f %9.0f  %s\n", i + 1, kSaid[i].voice,
                    static_cast<long long>(said.size()), static_cast<long long>(heard.size()), wer * 100, changed * 100,
                    pasteMs, recogniserMs, pasteMs - recogniserMs, qPrintable(pasted.trimmed()));
        std::fflush(stdout);
        rig.focusTarget(&error);
    }
    std::sort(rest.begin(), rest.end());
    std::printf("all: %.0f words said, word error rate %.1f %%; release to paste minus the recogniser's time: "
                "median %.0f ms, max %.0f ms\n",
                saidWords, 100 * errors / saidWords, rest[rest.size() / 2], rest.back());
    return 0;
}
