// The call road on a real offline recogniser (pocketsphinx behind the local
// speech server's request). Prints, per call, the word error per side next to
// the recogniser alone on each channel, the remote speakers kept apart, the
// remote words in the owner's turns and the audio sent against the call's;
// asserts only bounds that a broken road would cross.
#include "CallPipeline.h"
#include "CallRecognisers.h"
#include "ChannelLoader.h"
#include "GeneratedCall.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "WordErrorRate.h"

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
#include <set>

namespace {

QStringList words(const QString& text) { return CallPipeline::echoTokens(text); }

struct RoadCall {
    const char* name;
    AudioFixtures::CallRecipe recipe;
    QString shortVoice;  // a remote voice of little speech that must keep a label of its own
};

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

class RealRecognitionRoad : public ::testing::TestWithParam<RoadCall> {};

TEST_P(RealRecognitionRoad, FiguresPerCall) {
    TempHome home;
    SettingsSandbox sandbox;
    QTemporaryDir dir;
    const RoadCall& road = GetParam();
    const AudioFixtures::GeneratedCall call =
        AudioFixtures::generatedCall(dir.filePath(s("2026-03-02_1000-ROAD.m4a")), road.recipe);

    // The server stands in for the call model; its log counts the audio it was sent.
    const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
    const QString folderPath = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
    QDir().mkpath(folderPath);
    const QString log = dir.filePath(s("requests.jsonl"));
    QFile model(folderPath + s("/model.json"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    // Without the second (flat) search pass the decode costs about half as much.
    model.write(QJsonDocument(QJsonObject{{s("log"), log}, {s("decoder"), QJsonArray{s("-fwdflat"), s("no")}}}).toJson());
    model.close();
    sandbox.settings().set(s("speechServers/%1/program").arg(folder), s(QUILLORY_POCKETSPHINX_SERVER));
    auto engines = std::make_shared<ServerCallRecognisers>();
    CallPipeline::shared().setRecognisers(engines);
    CallPipeline::shared().setEnvironment(Env({{s("QUILLORY_CALL_ENGINE"), s("whisper")}}));

    const auto sentSeconds = [&] {
        double seconds = 0;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly)) return seconds;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) seconds += QJsonDocument::fromJson(line).object().value(s("samples")).toDouble() / 16000.0;
        return seconds;
    };

    const CallPipeline::Transcription t =
        CallPipeline::shared().run([&] { return CallPipeline::shared().transcribe(call.path); }).result();
    const double sent = sentSeconds();

    // The recogniser alone, each whole channel in one request.
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(call.path);
    const double callSeconds = double(channels.first.size() + channels.second.size()) / 16000.0;
    const auto alone = [&](const std::vector<float>& samples) {
        WhisperRecognizer::DecodingOptions options;
        QStringList heard;
        for (const auto& result : engines->whisper(samples.size(), VoiceFeatures::reader(samples), options, {}))
            heard += words(result.text);
        return heard;
    };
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
                "%.1f%%), remote words in owner turns %d, audio sent %.1f s of %.1f s (%.2fx)\n"
                "ROAD %s: remote speakers: %s\n",
                road.name, ownerWER * 100, micAloneWER * 100, remoteWER * 100, sysAloneWER * 100, remoteInOwner, sent,
                callSeconds, sent / callSeconds, road.name, qPrintable(separation.join(s(" | "))));
    std::fflush(stdout);

    // A recogniser that hears this little is not a test of the road.
    ASSERT_LT(sysAloneWER, 0.5);
    // Pieces cut in pauses lose no more than a few words against the whole channel.
    EXPECT_LE(remoteWER, sysAloneWER + 0.05);
    // The owner's side loses the leak, which the recogniser alone hears as extra words.
    EXPECT_LE(ownerWER, micAloneWER + 0.05);
    // The language comes from the decode itself: no audio is decoded twice.
    EXPECT_LE(sent, 1.1 * callSeconds);
    EXPECT_LE(remoteInOwner, int(remoteOnly.size() / 10) + 2);

    if (!road.shortVoice.isEmpty()) {
        // The short voice's words mostly under a label no other voice mostly has.
        const auto mainLabel = [](const std::map<QString, int>& labels) {
            return std::max_element(labels.begin(), labels.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first;
        };
        ASSERT_TRUE(labelsOfVoice.count(road.shortVoice));
        const QString shortLabel = mainLabel(labelsOfVoice.at(road.shortVoice));
        EXPECT_TRUE(shortLabel.startsWith(s("Remote "))) << shortLabel.toStdString();
        for (const auto& [voice, labels] : labelsOfVoice) {
            if (voice != road.shortVoice) {
                EXPECT_NE(mainLabel(labels), shortLabel) << voice.toStdString();
            }
        }
    }
}

// The three-voice call in festival's voices: pocketsphinx hears espeak-ng's
// voices so badly (80-95 % of words wrong) that the road's losses would drown.
INSTANTIATE_TEST_SUITE_P(ShortSpeaker, RealRecognitionRoad,
                         ::testing::Values(RoadCall{"short-speaker", shortRemoteSpeakerRecipe(), s("festival:ked_diphone")}),
                         [](const auto&) { return std::string("TenSecondsKeptApart"); });

INSTANTIATE_TEST_SUITE_P(Calls, RealRecognitionRoad,
                         ::testing::Values(RoadCall{"three-voices", AudioFixtures::threeFestivalVoicesRecipe(), {}},
                                           RoadCall{"two-voices", twoVoiceRecipe(), {}}),
                         [](const auto& info) { return std::string(info.param.name) == "three-voices" ? "ThreeVoices" : "TwoVoices"; });

}  // namespace
