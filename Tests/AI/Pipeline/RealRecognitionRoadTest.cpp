// The call road on a real offline recogniser (pocketsphinx behind the local
// speech server's request). Prints, per call, the word error per side next to
// the recogniser alone on each channel, the remote speakers kept apart, the
// remote words in the owner's turns next to the recogniser alone on the
// microphone, the audio sent against the call's and the most requests the
// server had in hand at once; asserts only bounds that a broken road would
// cross.
#include "CallPipeline.h"
#include "CallRecognisers.h"
#include "ChannelLoader.h"
#include "FixtureCache.h"
#include "ParakeetRecognizer.h"
#include "GeneratedCall.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "WordErrorRate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>

namespace {

QStringList words(const QString& text) { return CallPipeline::echoTokens(text); }

struct RoadCall {
    const char* name;
    AudioFixtures::CallRecipe recipe;
    QString shortVoice;  // a remote voice of little speech, no speaker of its own
    // Below 1: each remote turn starts this share of the way through the owner's turn before it.
    double overlap = 1;
    // Parakeet set beside Whisper (both are the same recogniser here).
    bool parakeet = false;
};

void PrintTo(const RoadCall& call, std::ostream* os) { *os << call.name; }

// The requests of a server's log: audio seconds, and when each was in hand.
struct RequestLog {
    double seconds = 0;
    std::vector<std::pair<qint64, qint64>> spans;  // received, done (ms)

    void read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            seconds += entry.value(s("samples")).toDouble() / 16000.0;
            spans.push_back({qint64(entry.value(s("received_ms")).toDouble()), qint64(entry.value(s("done_ms")).toDouble())});
        }
    }
    // The most requests in hand at one moment.
    int mostInFlight() const {
        std::vector<std::pair<qint64, int>> events;
        for (const auto& [from, to] : spans) events.push_back({from, 1}), events.push_back({to, -1});
        std::sort(events.begin(), events.end());  // an end before a start at the same moment
        int now = 0, most = 0;
        for (const auto& [at, step] : events) most = std::max(most, now += step);
        return most;
    }
};

// A server's settings file naming its request log.
void serverModel(const QString& folder, const QString& log) {
    const QString folderPath = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
    QDir().mkpath(folderPath);
    QFile model(folderPath + s("/model.json"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    // Without the second (flat) search pass the decode costs about half as much.
    model.write(QJsonDocument(QJsonObject{{s("log"), log}, {s("decoder"), QJsonArray{s("-fwdflat"), s("no")}}}).toJson());
}

const QString kOwnerVoice = s("festival:cmu_us_slt_arctic_hts");

AudioFixtures::CallRecipe twoVoiceRecipe() {
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {
        {true, s("Good morning, did you get a chance to read the proposal I sent on Friday?")},
        {false, s("I did, and I think the plan for the new office is mostly sound.")},
        {true, s("Mostly, so which part would you change first?")},
        {false, s("The budget for furniture looks low, and the move date is very close to the holidays.")},
        {true, s("We could push the move to the second week of January instead.")},
        {false, s("That would help a lot, the team would not have to pack during their vacation.")},
        {true, s("Then I will ask the landlord whether the keys can wait until January.")},
        {false, s("Good, and please send me the revised numbers when you have them.")},
    };
    recipe.seconds = 45;
    recipe.leakDelay = 0.080;
    recipe.ownerVoice = kOwnerVoice;
    recipe.remoteVoice = s("festival:kal_diphone");
    return recipe;
}

// A remote voice of about 10 s (ked) beside one that carries the call (kal).
AudioFixtures::CallRecipe shortRemoteSpeakerRecipe() {
    const QString kal = s("festival:kal_diphone"), ked = s("festival:ked_diphone");
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {
        {true, s("Thanks for joining, shall we go through the shipping schedule for next month?")},
        {false, s("Yes, the first container leaves the harbour on the third, a day later than planned."), {}, kal},
        {false, s("The second one is still waiting for the customs papers from the supplier."), {}, kal},
        {true, s("Do we know when those papers will arrive?")},
        {false, s("I called them this morning and they promised to send everything by Thursday."), {}, kal},
        {false, s("Sorry to cut in, this is Maria from accounts, the invoice for the first container is wrong."), {}, ked},
        {false, s("It lists forty pallets, but we only ordered thirty two of them."), {}, ked},
        {false, s("Good catch, I will ask the supplier for a corrected invoice today."), {}, kal},
        {true, s("Thank you Maria, please send me a copy of the wrong one as well.")},
        {false, s("I will, and I have to drop off now, I have another meeting."), {}, ked},
        {false, s("Then let us finish with the warehouse, the new shelves arrive on Monday."), {}, kal},
        {false, s("We will need two people for a full day to put them together and label them."), {}, kal},
        {true, s("Fine, I will find two volunteers by Friday.")},
        {false, s("Perfect, then the move of the stock can start the week after."), {}, kal},
    };
    recipe.seconds = 95;
    recipe.leakDelay = 0.080;
    recipe.ownerVoice = kOwnerVoice;
    recipe.remoteVoice = kal;
    return recipe;
}

// The same voices taking turns at a louder leak, to be overlapped.
AudioFixtures::CallRecipe doubleTalkTurns() {
    AudioFixtures::CallRecipe recipe = twoVoiceRecipe();
    recipe.leakDelay = 0.060;
    recipe.leakGainDB = -10;
    return recipe;
}

// What the recogniser hears of a whole channel in one request. It depends on
// the samples alone, so it is kept in the run's fixture cache: the two calls
// of the same recipe and the second flavour's run ask for it again.
QStringList heardAlone(ServerCallRecognisers& engines, const std::vector<float>& samples) {
    const auto decode = [&] {
        WhisperRecognizer::DecodingOptions options;
        QStringList heard;
        for (const auto& result : engines.whisper(samples.size(), VoiceFeatures::reader(samples), options, {}))
            heard += words(result.text);
        return heard;
    };
    const QString folder = FixtureCache::folder();
    if (folder.isEmpty()) return decode();
    const QByteArrayView bytes(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    const QString key = FixtureCache::key(
        s("pocketsphinx heard alone"), {QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
        {}, {});
    if (const std::optional<QByteArray> kept = FixtureCache::restore(folder, key, {}))
        return QString::fromUtf8(*kept).split(u' ', Qt::SkipEmptyParts);
    const QStringList heard = decode();
    FixtureCache::store(folder, key, {}, heard.join(u' ').toUtf8());
    return heard;
}

class RealRecognitionRoad : public ::testing::TestWithParam<RoadCall> {};

TEST_P(RealRecognitionRoad, FiguresPerCall) {
    TempHome home;
    SettingsSandbox sandbox;
    QTemporaryDir dir;
    const RoadCall& road = GetParam();
    AudioFixtures::CallRecipe recipe = road.recipe;
    if (road.overlap < 1)
        recipe = AudioFixtures::overlappedTurns(
            recipe, AudioFixtures::generatedCall(dir.filePath(s("turns.wav")), recipe), road.overlap);
    const AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(dir.filePath(s("2026-03-02_1000-ROAD.m4a")), recipe);

    // The server stands in for the call model (and Parakeet's, when set); its
    // log counts the audio it was sent and shows the requests in hand.
    const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
    const QString log = dir.filePath(s("requests.jsonl"));
    serverModel(folder, log);
    sandbox.settings().set(s("speechServers/%1/program").arg(folder), s(QUILLORY_POCKETSPHINX_SERVER));
    const QString parakeetLog = dir.filePath(s("parakeet-requests.jsonl"));
    if (road.parakeet) {
        const QString parakeet = ParakeetRecognizer::modelName(ParakeetRecognizer::Version::v3);
        serverModel(parakeet, parakeetLog);
        sandbox.settings().set(s("speechServers/%1/program").arg(parakeet), s(QUILLORY_POCKETSPHINX_SERVER));
    }
    auto engines = std::make_shared<ServerCallRecognisers>();
    CallPipeline::shared().setRecognisers(engines);
    CallPipeline::shared().setEnvironment(road.parakeet ? Env() : Env({{s("QUILLORY_CALL_ENGINE"), s("whisper")}}));

    const CallPipeline::Transcription t =
        CallPipeline::shared().run([&] { return CallPipeline::shared().transcribe(call.path); }).result();
    RequestLog whisperRequests, parakeetRequests;
    whisperRequests.read(log);
    parakeetRequests.read(parakeetLog);
    const double sent = whisperRequests.seconds + parakeetRequests.seconds;

    // The recogniser alone, each whole channel in one request.
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(call.path);
    const double callSeconds = double(channels.first.size() + channels.second.size()) / 16000.0;
    const auto alone = [&](const std::vector<float>& samples) { return heardAlone(*engines, samples); };
    auto micHeard = std::async(std::launch::async, alone, std::cref(channels.first));
    const QStringList sysAlone = alone(channels.second);
    const QStringList micAlone = micHeard.get();
    SpeechServers::shared().stopAll();
    CallPipeline::shared().setRecognisers(nullptr);
    CallPipeline::shared().setEnvironment(Env());

    QStringList ownerScript, remoteScript, ownerTurns, remoteTurns;
    std::set<QString> ownerVocabulary;
    for (const auto& line : call.lines) (line.owner ? ownerScript : remoteScript) += words(line.text);
    for (const QString& word : ownerScript) ownerVocabulary.insert(word);
    for (const auto& turn : t.turns) (turn.speaker == s("Mic") ? ownerTurns : remoteTurns) += words(turn.text);
    int remoteInOwner = 0;
    std::set<QString> remoteOnly;
    for (const QString& word : remoteScript)
        if (!ownerVocabulary.count(word)) remoteOnly.insert(word);
    for (const QString& word : ownerTurns) remoteInOwner += remoteOnly.count(word) ? 1 : 0;
    int remoteInMicAlone = 0;
    for (const QString& word : micAlone) remoteInMicAlone += remoteOnly.count(word) ? 1 : 0;

    // Remote words by the label of the turn that holds their middle, per voice.
    std::map<QString, std::map<QString, int>> labelsOfVoice;
    for (const auto& line : call.lines) {
        if (line.owner) continue;
        for (const auto& word : line.words) {
            const double middle = (word.start + word.end) / 2;
            QString label = s("none");
            for (const auto& turn : t.turns)
                if (turn.speaker != s("Mic") && turn.start - 0.1 <= middle && middle <= turn.end + 0.1) label = turn.speaker;
            ++labelsOfVoice[line.voice.isEmpty() ? road.recipe.remoteVoice : line.voice][label];
        }
    }
    QStringList separation;
    for (const auto& [voice, labels] : labelsOfVoice) {
        QStringList counts;
        for (const auto& [label, n] : labels) counts << s("%1 %2").arg(label).arg(n);
        separation << voice + s(": ") + counts.join(s(", "));
    }

    const double ownerWER = WordErrorRate::rate(ownerScript, ownerTurns);
    const double remoteWER = WordErrorRate::rate(remoteScript, remoteTurns);
    const double micAloneWER = WordErrorRate::rate(ownerScript, micAlone);
    const double sysAloneWER = WordErrorRate::rate(remoteScript, sysAlone);
    std::printf("ROAD %s: owner WER %.1f%% (recogniser alone on the mic %.1f%%), remote WER %.1f%% (alone on sys "
                "%.1f%%), remote words in owner turns %d (alone on the mic %d), audio sent %.1f s of %.1f s (%.2fx: "
                "Whisper %.1f s, Parakeet %.1f s), requests in hand at once at most %d\n"
                "ROAD %s: remote speakers: %s\n",
                road.name, ownerWER * 100, micAloneWER * 100, remoteWER * 100, sysAloneWER * 100, remoteInOwner,
                remoteInMicAlone, sent, callSeconds, sent / callSeconds, whisperRequests.seconds,
                parakeetRequests.seconds, std::max(whisperRequests.mostInFlight(), parakeetRequests.mostInFlight()),
                road.name, qPrintable(separation.join(s(" | "))));
    std::fflush(stdout);

    // A recogniser that hears this little is not a test of the road.
    ASSERT_LT(sysAloneWER, 0.5);
    // Pieces cut in pauses lose no more than a few words against the whole channel.
    EXPECT_LE(remoteWER, sysAloneWER + 0.05);
    // The owner's side loses the leak, which the recogniser alone hears as extra words.
    EXPECT_LE(ownerWER, micAloneWER + 0.05);
    // The language comes from the decode itself: no audio is decoded twice,
    // on Parakeet's road too.
    EXPECT_LE(sent, 1.1 * callSeconds);
    if (road.parakeet) {
        EXPECT_GT(parakeetRequests.seconds, 0.0);
    }
    // The voting pieces of each channel go out together.
    EXPECT_GE(whisperRequests.mostInFlight(), 2);
    EXPECT_LE(remoteInOwner, int(remoteOnly.size() / 10) + 2);

    if (!road.shortVoice.isEmpty()) {
        // Too short to be a speaker of its own, the short voice's words go
        // mostly under the label of a voice kept for its length.
        const auto mainLabel = [](const std::map<QString, int>& labels) {
            return std::max_element(labels.begin(), labels.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first;
        };
        ASSERT_TRUE(labelsOfVoice.count(road.shortVoice));
        const QString shortLabel = mainLabel(labelsOfVoice.at(road.shortVoice));
        EXPECT_TRUE(shortLabel.startsWith(s("Remote "))) << shortLabel.toStdString();
        EXPECT_TRUE(std::any_of(labelsOfVoice.begin(), labelsOfVoice.end(), [&](const auto& voice) {
            return voice.first != road.shortVoice && mainLabel(voice.second) == shortLabel;
        })) << shortLabel.toStdString();
    }
    // Talking over each other keeps the echo removal on.
    if (road.overlap < 1) {
        EXPECT_LE(remoteInOwner, remoteInMicAlone / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(ShortSpeaker, RealRecognitionRoad,
                         ::testing::Values(RoadCall{"short-speaker", shortRemoteSpeakerRecipe(), s("festival:ked_diphone")}),
                         [](const auto&) { return std::string("TenSecondsUnderTheLongVoice"); });

// The three-voice call in festival's voices: pocketsphinx hears espeak-ng's
// voices so badly (80-95 % of words wrong) that the road's losses would drown.

INSTANTIATE_TEST_SUITE_P(Calls, RealRecognitionRoad,
                         ::testing::Values(RoadCall{"three-voices", AudioFixtures::threeFestivalVoicesRecipe(), {}},
                                           RoadCall{"two-voices", twoVoiceRecipe(), {}},
                                           RoadCall{"double-talk", doubleTalkTurns(), {}, 0.4},
                                           RoadCall{"three-voices-parakeet", AudioFixtures::threeFestivalVoicesRecipe(), {}, 1, true}),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             QString out;
                             for (const QString& part : name.split(u'-')) out += part.left(1).toUpper() + part.mid(1);
                             return out.toStdString();
                         });

}  // namespace
