#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "CaptureJournal.h"
#include "ChannelLoader.h"
#include "GeneratedCall.h"
#include "Log.h"
#include "NoteEditor.h"
#include "ScriptedRecognisers.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "ToolRun.h"
#include "VoiceFeatures.h"
#include "VoiceMemoryLearner.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

QStringList& roadLog() {
    static QStringList lines;
    return lines;
}

std::vector<QJsonObject> roadRows(const QString& event) {
    std::vector<QJsonObject> rows;
    QFile file(CaptureJournal::defaultURL());
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value(s("event")).toString() == event) rows.push_back(row);
    }
    return rows;
}

QString joinedTokens(const QString& text) {
    return s(" ") + CallPipeline::echoTokens(text).join(s(" ")) + s(" ");
}

QString speakerTokens(const CallPipeline::Transcription& t, const QString& speaker) {
    QString all = s(" ");
    for (const auto& turn : t.turns)
        if (turn.speaker == speaker) all += CallPipeline::echoTokens(turn.text).join(s(" ")) + s(" ");
    return all;
}

// A whole call through the pipeline with engines that answer from its script.
class CallRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>();
        speech = std::make_shared<ScriptedCallSpeech>(
            AudioFixtures::generatedCall(dir->filePath(s("2026-03-02_1000-3VOICES.m4a")), AudioFixtures::threeVoiceRecipe()));
    }
    static void TearDownTestSuite() {
        speech.reset();
        dir.reset();
    }
    void SetUp() override {
        home = std::make_unique<TempHome>();
        roadLog().clear();
        Log::setSink([](const QString& line) { roadLog() << line; });
    }
    void TearDown() override {
        Log::setSink(nullptr);
        CallPipeline::shared().setRecognisers(nullptr);
        CallPipeline::shared().setEnvironment(Env());
        CallPipeline::shared().setDiarizerFactory({});
        home.reset();
    }
    std::shared_ptr<ScriptedRecognisers> engines(const std::shared_ptr<ScriptedCallSpeech>& from = speech) {
        auto made = std::make_shared<ScriptedRecognisers>(from);
        CallPipeline::shared().setRecognisers(made);
        return made;
    }
    static CallPipeline::Transcription transcribe(const QString& path, std::optional<QString> language = {},
                                                  std::optional<ASREngineChoice::Value> engine = {}) {
        return CallPipeline::shared().run([&] { return CallPipeline::shared().transcribe(path, language, engine); }).result();
    }
    bool logged(const QString& line) const { return roadLog().contains(s("Quillory: ") + line); }

    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::shared_ptr<ScriptedCallSpeech> speech;
    std::unique_ptr<TempHome> home;
};

TEST_F(CallRoad, ThreeVoicesBecomeTheOwnerAndTwoRemoteSpeakers) {
    auto scripted = engines();
    const auto& call = speech->call();
    const auto t = transcribe(call.path);

    // Every owner word is the owner's.
    const QString mic = speakerTokens(t, s("Mic"));
    for (const auto& line : call.lines) {
        if (line.owner) {
            EXPECT_TRUE(mic.contains(joinedTokens(line.text))) << line.text.toStdString();
        }
    }
    // No remote word reached the owner's turns.
    QSet<QString> ownerWords;
    for (const auto& line : call.lines)
        if (line.owner)
            for (const QString& w : CallPipeline::echoTokens(line.text)) ownerWords.insert(w);
    for (const auto& line : call.lines) {
        if (line.owner) continue;
        for (const QString& w : CallPipeline::echoTokens(line.text)) {
            if (!ownerWords.contains(w)) {
                EXPECT_FALSE(mic.contains(s(" ") + w + s(" "))) << w.toStdString();
            }
        }
    }

    // Remote words by the turn that holds their middle.
    std::map<QString, std::map<QString, int>> labelsOfVoice;
    int remoteWords = 0;
    for (const auto& line : call.lines) {
        if (line.owner) continue;
        for (const auto& word : line.words) {
            const double middle = (word.start + word.end) / 2;
            QString label = s("none");
            for (const auto& turn : t.turns)
                if (turn.start - 0.05 <= middle && middle <= turn.end + 0.05 && turn.speaker != s("Mic")) label = turn.speaker;
            ++labelsOfVoice[line.voice][label];
            ++remoteWords;
        }
    }
    ASSERT_EQ(labelsOfVoice.size(), 2u);
    std::map<QString, QString> labelOf;
    int right = 0;
    for (const auto& [voice, labels] : labelsOfVoice) {
        const auto best = std::max_element(labels.begin(), labels.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        labelOf[voice] = best->first;
        right += best->second;
    }
    EXPECT_NE(labelOf[AudioFixtures::kRemoteVoiceA], labelOf[AudioFixtures::kRemoteVoiceB]);
    EXPECT_TRUE(labelOf[AudioFixtures::kRemoteVoiceA].startsWith(s("Remote ")));
    EXPECT_TRUE(labelOf[AudioFixtures::kRemoteVoiceB].startsWith(s("Remote ")));
    EXPECT_GE(double(right) / remoteWords, 0.9);

    EXPECT_EQ(t.attribution, CallPipeline::Attribution::clean);
    EXPECT_GE(t.coverage.fraction(), 0.9f);
    ASSERT_TRUE(t.voices);
    EXPECT_EQ(t.voices->metric, s("cosine"));
    EXPECT_EQ(t.voices->dims, VoiceClassStats::kPrintDims);
    EXPECT_EQ(t.voices->audio, s("2026-03-02_1000-3VOICES.m4a"));
    int heard = 0;
    for (const auto& voice : t.voices->voices) heard += voice.inTranscript.value_or(false);
    EXPECT_EQ(heard, 2);

    // The leak was found 50 ms late and taken out.
    bool micRow = false;
    for (const QJsonObject& row : roadRows(s("echo-cancelled"))) {
        if (row.value(s("direction")).toString() != s("mic")) continue;
        micRow = true;
        EXPECT_TRUE(row.value(s("applied")).toBool());
        EXPECT_NEAR(row.value(s("lagMs")).toInt(), 50, 1);
        EXPECT_GE(row.value(s("erleDB")).toDouble(), 10.0);
    }
    EXPECT_TRUE(micRow);
    // English on both sides goes to Parakeet.
    EXPECT_TRUE(logged(s("call languages pinned mic=en sys=en")));
    EXPECT_EQ(scripted->count(s("parakeet")), 2);
}

// Four minutes of an owner and two remote voices, each remote voice 70 to
// 80 s: long enough for windows of one voice to drift into two clusters.
AudioFixtures::CallRecipe longTwoRemoteVoicesRecipe() {
    const QString mike = s("en-us+Mike@45"), grandma = s("en-gb-scotland+grandma@60");
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {
        {true, s("Good afternoon both, thanks for staying on after the board meeting to talk about the village hall.")},
        {false, s("No problem at all, I have the survey report from the builders open in front of me right now."), {}, mike},
        {false, s("And I brought the list of bookings for the next six months, so we can see what a closure would cost."), {}, grandma},
        {true, s("Let us start with the roof, because that was the part the board worried about the most.")},
        {false, s("The surveyor found water damage above the stage and two beams that will need to be replaced soon."), {}, mike},
        {false, s("He thinks the work takes about five weeks if the weather stays dry during the spring."), {}, mike},
        {false, s("Five weeks would mean cancelling the dance school, the choir and at least three private parties."), {}, grandma},
        {true, s("Is there a way to keep the small meeting room open while the builders work on the main hall?")},
        {false, s("Only if we build a separate entrance through the garden, which adds roughly four thousand pounds."), {}, mike},
        {false, s("The dance school alone pays more than that over a single term, so the entrance may pay for itself."), {}, grandma},
        {true, s("That is a good point, can you write down what each group pays per month for the board?")},
        {false, s("Of course, I will put the numbers into the shared spreadsheet before the end of this week."), {}, grandma},
        {false, s("I should also mention that the heating system is older than anybody expected it to be."), {}, mike},
        {false, s("The boiler still works, but the engineer refused to promise that it will survive another winter."), {}, mike},
        {true, s("How much would a new boiler cost compared with the roof repairs we already have to pay for?")},
        {false, s("The quote we got last autumn was around six thousand, including the new radiators upstairs."), {}, mike},
        {false, s("The parish council offered grants for energy savings, and a new boiler might count as one."), {}, grandma},
        {true, s("Then we should apply quickly, before the deadline at the end of next month passes.")},
        {false, s("I can fill in the application form if somebody sends me the engineer's report as a file."), {}, grandma},
        {false, s("I will scan it tonight and email it to you together with the photographs of the old boiler."), {}, mike},
        {true, s("Let us move to the kitchen, since the health inspector visited us again in January.")},
        {false, s("She was mostly happy, but she asked us to replace the old fridge and to fix the broken tiles."), {}, grandma},
        {false, s("The tiles are a small job, the builders could do them during the same weeks as the roof."), {}, mike},
        {true, s("Good, and who would choose the new fridge, because the last one was far too small?")},
        {false, s("The women who run the Sunday lunches know exactly what they need, I will ask them."), {}, grandma},
        {false, s("Please ask them about the freezer too, the door seal has been leaking for months now."), {}, mike},
        {true, s("I have written that down, what about the car park and the lights along the footpath?")},
        {false, s("Two of the lamps are broken and the surface has holes that fill with water every time it rains."), {}, mike},
        {false, s("The council might repair the footpath lights, since the path is a public right of way."), {}, mike},
        {false, s("I spoke to the clerk last week and she said they can send somebody in March at the earliest."), {}, grandma},
        {true, s("March is fine, the evenings are getting lighter by then anyway, so nobody is in a hurry.")},
        {false, s("For the car park, a local firm offered to fill the holes for a few hundred pounds in cash."), {}, mike},
        {false, s("We should not pay anybody in cash, the auditors will ask for a proper invoice for everything."), {}, grandma},
        {true, s("Agreed, please ask the firm for an invoice and a written quote before they start any work.")},
        {false, s("I will call them on Monday morning and ask them to send the quote to the treasurer directly."), {}, mike},
        {false, s("Then there is the question of insurance while the building stands empty for five weeks."), {}, grandma},
        {true, s("Does our policy still cover the hall when nobody uses it and the builders have the keys?")},
        {false, s("I read the small print yesterday, and we must tell the insurer about any closure longer than a month."), {}, grandma},
        {false, s("The builders carry their own insurance as well, I saw the certificate attached to the survey."), {}, mike},
        {true, s("Good, then let us notify our insurer as soon as the dates for the roof work are settled.")},
        {false, s("I expect the builders to confirm the dates by the middle of next week at the latest."), {}, mike},
        {false, s("Once they do, I will write to every group that books the hall and offer them other dates."), {}, grandma},
        {true, s("Please also put a notice in the parish newsletter, so that everybody in the village knows.")},
        {false, s("The newsletter goes to print on the twentieth, so I will send the editor a short text before then."), {}, grandma},
        {false, s("One more thing, the builders asked whether they can store their scaffolding behind the shed."), {}, mike},
        {true, s("That should be fine, as long as it does not block the fire exit or the path to the bins.")},
        {false, s("I will show them where it can stand when they come to measure the roof on Thursday."), {}, mike},
        {false, s("Then I think we have covered everything on the list, thank you both for your time today."), {}, grandma},
        {true, s("Thank you, I will write up the notes and send them to the board this evening.")},
    };
    recipe.ownerVoice = s("en-gb-x-rp+Denis@35");
    recipe.gap = 0.6;
    recipe.seconds = 252;
    recipe.leakDelay = 0.050;
    return recipe;
}

// A long call whose remote voices' windows drift far enough to leave more
// than one cluster each: still each voice is one label of its own, the
// labels count 1, 2, ... as they are first heard, and a voice that the owner
// names is learnt as one sample of all of its speech.
TEST_F(CallRoad, ALongCallKeepsItsVoicesApartAndItsLabelsInOrder) {
    const auto longCall = std::make_shared<ScriptedCallSpeech>(
        AudioFixtures::generatedCall(dir->filePath(s("2026-03-03_1000-LONG.m4a")), longTwoRemoteVoicesRecipe()));
    engines(longCall);
    const auto t = transcribe(longCall->call().path);

    // Remote words by the label of the turn that holds their middle, per voice.
    std::map<QString, std::map<QString, int>> labelsOfVoice;
    QStringList firstHeard;
    for (const auto& line : longCall->call().lines) {
        if (line.owner) continue;
        for (const auto& word : line.words) {
            const double middle = (word.start + word.end) / 2;
            QString label = s("none");
            for (const auto& turn : t.turns)
                if (turn.speaker != s("Mic") && turn.start - 0.05 <= middle && middle <= turn.end + 0.05) label = turn.speaker;
            ++labelsOfVoice[line.voice][label];
        }
    }
    for (const auto& turn : t.turns)
        if (turn.speaker != s("Mic") && !firstHeard.contains(turn.speaker)) firstHeard << turn.speaker;
    QStringList breakdown;
    for (const auto& [voice, labels] : labelsOfVoice) {
        QStringList counts;
        for (const auto& [label, n] : labels) counts << s("%1 %2").arg(label).arg(n);
        breakdown << voice + s(": ") + counts.join(s(", "));
    }
    std::printf("LONG CALL remote speakers: %s\n", qPrintable(breakdown.join(s(" | "))));
    SCOPED_TRACE(breakdown.join(s(" | ")).toStdString());

    // Each label mostly one voice's, and each voice's words under one label of its own.
    std::map<QString, QString> voiceOfLabel;
    std::map<QString, int> mostOfLabel;
    for (const auto& [voice, labels] : labelsOfVoice)
        for (const auto& [label, n] : labels)
            if (n > mostOfLabel[label]) mostOfLabel[label] = n, voiceOfLabel[label] = voice;
    ASSERT_EQ(labelsOfVoice.size(), 2u);
    for (const auto& [voice, labels] : labelsOfVoice) {
        int all = 0, most = 0;
        for (const auto& [label, n] : labels) {
            all += n;
            most = std::max(most, n);
        }
        EXPECT_GE(double(most) / all, 0.95) << voice.toStdString();
        int own = 0;
        for (const auto& [label, voiceOf] : voiceOfLabel) own += voiceOf == voice ? 1 : 0;
        EXPECT_EQ(own, 1) << voice.toStdString();
    }
    QStringList counted;
    for (int n = 1; n <= int(firstHeard.size()); ++n) counted << s("Remote %1").arg(n);
    EXPECT_EQ(firstHeard, counted);
    EXPECT_EQ(voiceOfLabel[s("Remote 1")], s("en-us+Mike@45"));
    // The first voice, the one that drifts most over the call, is Remote 1
    // alone: no second label holds its words, and the call has two labels.
    QStringList firstVoiceLabels;
    for (const auto& [label, n] : labelsOfVoice[s("en-us+Mike@45")])
        if (label != s("none") && voiceOfLabel[label] == s("en-us+Mike@45")) firstVoiceLabels << label;
    EXPECT_EQ(firstVoiceLabels, QStringList{s("Remote 1")});
    EXPECT_EQ(firstHeard.size(), 2);

    // The owner names every label of each voice after it.
    ASSERT_TRUE(t.voices);
    const QString transcripts = home->path() + s("/Transcripts");
    ASSERT_TRUE(VoicePrints::persist(*t.voices, transcripts));
    const QString root = home->path() + s("/Library");
    const QString notePath = home->write(s("Library/Calls/2026-03-03 1000 Call.md"),
                                         (s("---\ntype: call\naudio: 2026-03-03_1000-LONG.m4a\n---\n# Call\n\n## Conversation\n\n") +
                                          CallPipeline::transcriptMarkdown(t.turns) + s("\n"))
                                             .toUtf8());
    const VoiceMemory::Env env{transcripts, home->path() + s("/voice-gallery.json"), {s("Jan"), s("Jan Kowalski")}, std::nullopt};
    VoiceMemoryLearner learner([&env] { return std::optional<VoiceMemory::Env>(env); });
    const std::map<QString, QString> names{{s("en-us+Mike@45"), s("Mike Doe")}, {s("en-gb-scotland+grandma@60"), s("Greta Roe")}};
    std::map<QString, double> spoken;
    for (const auto& voice : t.voices->voices) {
        if (!voice.inTranscript.value_or(false) || !voiceOfLabel.count(voice.label)) continue;
        spoken[names.at(voiceOfLabel[voice.label])] += voice.seconds;
        NoteEditor::renameSpeaker(notePath, voice.label, names.at(voiceOfLabel[voice.label]), root, &learner);
    }
    const VoiceGallery gallery = env.store().load().value_or(VoiceGallery{});
    for (const auto& [voice, name] : names) {
        SCOPED_TRACE(name.toStdString());
        const VoiceGallery::Person* person = gallery.person(name);
        ASSERT_TRUE(person);
        ASSERT_EQ(person->samples.size(), 1u);
        EXPECT_NEAR(person->samples[0].seconds, spoken[name], 0.01);
    }
}

// The diarizer's clusters in another order than the voices first speak, one
// of them never heard in a turn: the labels still count 1, 2 as the voices
// are heard, and the voice no turn carries comes after them.
TEST_F(CallRoad, RemoteLabelsCountFromOneInTheOrderTheyAreHeard) {
    const auto& call = speech->call();
    Diarization answer;
    answer.speakers = std::map<QString, std::vector<float>>{{s("1"), {0, 0, 1}}, {s("2"), {0, 1, 0}}, {s("3"), {1, 0, 0}}};
    for (const auto& line : call.lines) {
        // Cluster 1 is what the system channel carries while the owner speaks: no words.
        const char* cluster = line.owner ? "1" : line.voice == AudioFixtures::kRemoteVoiceA ? "3" : "2";
        answer.segments.push_back({QUuid::createUuid(), s(cluster), {}, float(line.start), float(line.end), 1});
    }
    class Scripted : public SpeakerDiarizer {
    public:
        explicit Scripted(Diarization d) : m_answer(std::move(d)) {}
        Diarization process(const std::vector<float>&) override { return m_answer; }

    private:
        Diarization m_answer;
    };
    CallPipeline::shared().setDiarizerFactory([answer](const DiarizerConfig&) { return std::make_shared<Scripted>(answer); });
    engines();
    const auto t = transcribe(call.path);

    QStringList heard;
    std::map<QString, QSet<QString>> labelsOfVoice;
    for (const auto& turn : t.turns) {
        if (turn.speaker == s("Mic")) continue;
        if (!heard.contains(turn.speaker)) heard << turn.speaker;
        for (const auto& line : call.lines)
            if (!line.owner && line.start < turn.end && turn.start < line.end) labelsOfVoice[line.voice].insert(turn.speaker);
    }
    EXPECT_EQ(heard, (QStringList{s("Remote 1"), s("Remote 2")}));
    EXPECT_EQ(labelsOfVoice[AudioFixtures::kRemoteVoiceA], QSet<QString>{s("Remote 1")});
    EXPECT_EQ(labelsOfVoice[AudioFixtures::kRemoteVoiceB], QSet<QString>{s("Remote 2")});
    ASSERT_TRUE(t.voices);
    QStringList voices;
    for (const auto& voice : t.voices->voices)
        voices << voice.label + (voice.inTranscript.value_or(false) ? s(" heard") : s(" unheard"));
    EXPECT_EQ(voices, (QStringList{s("Remote 1 heard"), s("Remote 2 heard"), s("Remote 3 unheard")}));
}

// The recognition time of a call counts the language vote's decodes, which
// are pieces of the channel's own decode.
TEST_F(CallRoad, TheRecognitionTimeCountsTheVotes) {
    auto scripted = engines();
    // A recogniser that takes a second and a half over each voting piece.
    scripted->onWhisper = [](const ScriptedRecognisers::Request& r) {
        if (r.engine == s("detect")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    transcribe(speech->call().path);
    QString finished;
    for (const QString& line : roadLog())
        if (line.startsWith(s("Quillory: ASR finished in "))) finished = line;
    const qsizetype at = finished.indexOf(s(" in ")) + 4;
    EXPECT_GE(finished.mid(at, finished.indexOf(u's', at) - at).toInt(), 1) << finished.toStdString();
}

TEST_F(CallRoad, APolishOwnerAndAnEnglishRemote) {
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {
        {true, s("Dzień dobry, czy słyszysz mnie dobrze?"), {}, s("pl"), s("pl")},
        {false, s("Yes, I can hear you very well, thank you."), {}, {}, s("en")},
        {true, s("Świetnie, zaczynamy spotkanie o budżecie na przyszły rok."), {}, s("pl"), s("pl")},
        {false, s("Good, I have the numbers from the finance team ready."), {}, {}, s("en")},
        {true, s("Proszę, przedstaw najpierw koszty biura i podróży."), {}, s("pl"), s("pl")},
        {false, s("The office costs went down, but travel went up a little."), {}, {}, s("en")},
    };
    recipe.seconds = 30;
    recipe.leakDelay = 0.05;
    auto polish = std::make_shared<ScriptedCallSpeech>(AudioFixtures::generatedCall(dir->filePath(s("pl.m4a")), recipe));
    auto scripted = engines(polish);
    const auto t = transcribe(polish->call().path);
    EXPECT_TRUE(logged(s("call languages pinned mic=pl sys=en"))) << roadLog().join(s("\n")).toStdString();
    EXPECT_EQ(scripted->count(s("parakeet"), 0), 0);
    // Each channel is one piece, decoded once: the vote's answer is kept, in
    // Polish for Whisper, and in English, where Parakeet has nothing left to do.
    for (const int channel : {0, 1}) {
        EXPECT_EQ(scripted->count(s("detect"), channel), 1) << channel;
        EXPECT_EQ(scripted->count(s("whisper"), channel), 0) << channel;
    }
    EXPECT_EQ(scripted->count(s("parakeet"), 1), 0);
    EXPECT_FALSE(t.turns.empty());
    for (const auto& r : scripted->requests) {
        if (r.engine == s("whisper")) {
            EXPECT_EQ(r.language, s("pl"));
        }
    }

    // A forced language asks nothing about languages.
    auto forced = engines(polish);
    roadLog().clear();
    transcribe(polish->call().path, s("de"));
    EXPECT_EQ(forced->count(s("detect")), 0);
    EXPECT_TRUE(logged(s("call languages pinned mic=de sys=de")));
}

TEST_F(CallRoad, TheEngineChain) {
    const auto& call = speech->call();
    struct Row {
        const char* name;
        std::function<void(ScriptedRecognisers&)> arrange;
        Env env;
        std::optional<ASREngineChoice::Value> engine;
        QStringList engineRows;  // "asr-engine" rows as channel:engine
        int parakeet, whisper;
    };
    Env whisperUpper, whisperLower;
    whisperUpper.set(s("QUILLORY_CALL_ENGINE"), s("Whisper"));
    whisperLower.set(s("QUILLORY_CALL_ENGINE"), s("whisper"));
    const Row rows[] = {
        {"cloud 401 on the microphone, a good system answer",
         [](ScriptedRecognisers& r) { r.scribeThrows[0] = [] { throw ScribeError::http(401, s("invalid api key")); }; },
         Env(), ASREngineChoice::Scribe, {s("mic:scribe-fallback"), s("mic:parakeet"), s("sys:scribe")}, 1, 0},
        {"an empty Parakeet answer", [](ScriptedRecognisers& r) { r.parakeetEmpty = {0}; }, Env(), {},
         {s("mic:whisper-fallback"), s("sys:parakeet")}, 2, 1},
        {"\"Whisper\" forces nothing", [](ScriptedRecognisers&) {}, whisperUpper, {}, {s("mic:parakeet"), s("sys:parakeet")}, 2, 0},
        {"\"whisper\" skips Parakeet", [](ScriptedRecognisers&) {}, whisperLower, {}, {}, 0, 2},
    };
    for (const Row& row : rows) {
        QFile::remove(CaptureJournal::defaultURL());
        auto scripted = engines();
        row.arrange(*scripted);
        CallPipeline::shared().setEnvironment(row.env);
        const auto t = transcribe(call.path, {}, row.engine);
        QStringList engineRows;
        for (const QJsonObject& r : roadRows(s("asr-engine")))
            engineRows << r.value(s("channel")).toString() + s(":") + r.value(s("engine")).toString();
        EXPECT_EQ(engineRows, row.engineRows) << row.name;
        EXPECT_EQ(scripted->count(s("parakeet")), row.parakeet) << row.name;
        EXPECT_EQ(scripted->count(s("whisper")), row.whisper) << row.name;
        if (row.engine == ASREngineChoice::Scribe) {
            const auto calls = roadRows(s("cloud-call"));
            ASSERT_EQ(calls.size(), 1u) << row.name;
            EXPECT_EQ(calls[0].value(s("stage")).toString(), s("call-asr"));
            EXPECT_EQ(calls[0].value(s("channel")).toString(), s("sys"));
            EXPECT_GT(calls[0].value(s("usd")).toDouble(), 0.0);
            const auto errors = roadRows(s("cloud-error"));
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].value(s("status")).toInt(), 401);
            EXPECT_EQ(t.attribution, CallPipeline::Attribution::cloud);
            EXPECT_FALSE(t.voices);
            QSet<QString> speakers;
            for (const auto& turn : t.turns) speakers.insert(turn.speaker);
            EXPECT_EQ(speakers, (QSet<QString>{s("Mic"), s("Remote 1"), s("Remote 2")}));
        }
    }

    // No vote for the microphone, and its pieces in English at first, then in
    // German: the channel is decoded again in German, every piece of it.
    QFile::remove(CaptureJournal::defaultURL());
    auto scripted = engines();
    scripted->detectThrows = {0};
    scripted->whisperPieceLanguages[0] = {s("en"), s("de"), s("de"), s("de"), s("de"), s("de")};
    transcribe(call.path);
    const auto redo = roadRows(s("language-redecode"));
    ASSERT_EQ(redo.size(), 1u);
    EXPECT_EQ(redo[0].value(s("channel")).toString(), s("mic"));
    EXPECT_EQ(redo[0].value(s("language")).toString(), s("de"));
    size_t first = 0, again = 0;
    for (const auto& r : scripted->requests) {
        if (r.engine != s("whisper") || r.channel != 0) continue;
        (r.language ? again : first) += r.samples;
        if (r.language) {
            EXPECT_EQ(*r.language, s("de"));
        }
    }
    EXPECT_GT(first, 0u);
    EXPECT_EQ(again, first);
}

TEST_F(CallRoad, TheLanguageVotesAreTheDecodesOwnPieces) {
    const auto& call = speech->call();
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(call.path);
    const size_t lengths[] = {channels.first.size(), channels.second.size()};
    Env whisper;
    whisper.set(s("QUILLORY_CALL_ENGINE"), s("whisper"));
    // On Whisper the vote's pieces are the decode's; with Parakeet too, which
    // takes only what the vote's pieces leave.
    for (const Env& env : {whisper, Env()}) {
        auto scripted = engines();
        CallPipeline::shared().setEnvironment(env);
        const auto t = transcribe(call.path);
        ASSERT_FALSE(t.turns.empty());
        const bool parakeet = !env.contains(s("QUILLORY_CALL_ENGINE"));
        EXPECT_EQ(scripted->count(s("parakeet")) > 0, parakeet);
        for (const int channel : {0, 1}) {
            size_t sent = 0;
            for (const auto& r : scripted->requests)
                if (r.channel == channel) sent += r.samples;
            // Votes were cast, and no audio went out twice.
            EXPECT_GE(scripted->count(s("detect"), channel), 1) << "channel " << channel;
            EXPECT_GT(sent, lengths[channel] / 2) << "channel " << channel;
            EXPECT_LE(double(sent), 1.1 * double(lengths[channel])) << "channel " << channel << " parakeet " << parakeet;
        }
    }
}

// The voting pieces of a channel go out together, and the rest of the
// channel as soon as two votes agree, while the third is still out; never
// more than the worker count at once.
TEST_F(CallRoad, TheVotesGoOutTogetherAndTheRestFollowsOnceTwoAgree) {
    auto scripted = engines();
    Env whisper;
    whisper.set(s("QUILLORY_CALL_ENGINE"), s("whisper"));
    CallPipeline::shared().setEnvironment(whisper);
    std::mutex lock;
    std::condition_variable wake;
    bool decodeStarted = false;
    double lastVote = -1;
    for (const auto& line : speech->call().lines) lastVote = std::max(lastVote, line.end);
    lastVote *= 0.6;  // the microphone's vote at 0.8 of the channel lies past here
    int votes = 0;
    bool together = true, released = false;
    scripted->onWhisper = [&](const ScriptedRecognisers::Request& r) {
        std::unique_lock guard(lock);
        if (r.channel == 0 && r.engine == s("whisper")) {
            decodeStarted = true;
            wake.notify_all();
        }
        if (r.channel != 0 || r.engine != s("detect")) return;
        // The microphone's votes are answered once all three are in hand...
        ++votes;
        wake.notify_all();
        together = wake.wait_for(guard, std::chrono::seconds(20), [&] { return votes >= 3; }) && together;
        // ...and its last vote only when its channel's decode has begun.
        if (r.offset > lastVote) released = wake.wait_for(guard, std::chrono::seconds(20), [&] { return decodeStarted; });
    };
    const auto t = transcribe(speech->call().path);
    EXPECT_FALSE(t.turns.empty());
    EXPECT_TRUE(together) << "the microphone's votes went out one after another";
    EXPECT_TRUE(released) << "the rest of the microphone waited for its last vote";
    EXPECT_GE(scripted->mostInFlight(), 3);
    EXPECT_LE(scripted->mostInFlight(), CallPipeline::channelOptions(std::nullopt).workers);
    EXPECT_TRUE(logged(s("call languages pinned mic=en sys=en")));
}

TEST_F(CallRoad, WithoutALocalRecogniserTheCloudStillServes) {
    auto scripted = engines();
    scripted->whisperAvailable = false;
    scripted->parakeetAvailable = false;
    const auto t = transcribe(speech->call().path, {}, ASREngineChoice::Scribe);
    EXPECT_TRUE(logged(s("call languages pinned mic=auto sys=auto")));
    EXPECT_EQ(roadRows(s("whisper-unavailable")).size(), 1u);
    EXPECT_EQ(t.attribution, CallPipeline::Attribution::cloud);
    EXPECT_FALSE(t.turns.empty());

    // Nothing usable at all: the run fails with a sentence naming the settings.
    auto none = engines();
    none->whisperAvailable = false;
    none->scribeThrows[0] = [] { throw ScribeError::noKey(); };
    try {
        transcribe(speech->call().path, {}, ASREngineChoice::Scribe);
        ADD_FAILURE() << "no engine, yet a transcription";
    } catch (const AIEngineError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(s("speechServers/"))) << error.what();
    }
    engines();
    EXPECT_THROW(transcribe(dir->filePath(s("absent.m4a"))), ChannelLoader::Error);
}

TEST_F(CallRoad, DeadAndSilentChannels) {
    // Both dead.
    const QString silent = AudioFixtures::silence(dir->filePath(s("silent.m4a")), 25, {48000, 2, {}});
    auto scripted = engines();
    auto t = transcribe(silent);
    auto dead = roadRows(s("channel-dead"));
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_FALSE(dead[0].value(s("micAlive")).toBool());
    EXPECT_FALSE(dead[0].value(s("sysAlive")).toBool());
    EXPECT_TRUE(logged(s("call languages pinned mic=auto sys=auto")));
    EXPECT_TRUE(scripted->requests.empty());
    EXPECT_TRUE(t.turns.empty());
    EXPECT_EQ(t.attribution, CallPipeline::Attribution::diarized);
    EXPECT_FALSE(t.voices);

    // A dead system channel, a second voice in the room: the microphone is diarized.
    AudioFixtures::CallRecipe room = AudioFixtures::threeVoiceRecipe();
    std::erase_if(room.lines, [](const AudioFixtures::CallLine& line) { return line.voice == AudioFixtures::kRemoteVoiceB; });
    room.leakGainDB = -8;
    room.leakDelay = 0.05;
    const auto roomCall = AudioFixtures::generatedCall(dir->filePath(s("room-source.wav")), room);
    const QString micOnly = dir->filePath(s("room-mic.wav"));
    ToolRun::fixture(s("ffmpeg"), {s("-nostdin"), s("-loglevel"), s("error"), s("-y"), s("-i"), roomCall.path, s("-af"),
                                   s("pan=mono|c0=c0"), micOnly},
                     {micOnly});
    const QString quiet = AudioFixtures::silence(dir->filePath(s("quiet.wav")), room.seconds, {48000, 1, {}});
    AudioFixtures::GeneratedCall roomOnly = roomCall;
    roomOnly.path = AudioFixtures::twoChannel(dir->filePath(s("room.m4a")), micOnly, quiet);
    QFile::remove(CaptureJournal::defaultURL());
    engines(std::make_shared<ScriptedCallSpeech>(roomOnly));
    t = transcribe(roomOnly.path);
    dead = roadRows(s("channel-dead"));
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_TRUE(dead[0].value(s("micAlive")).toBool());
    EXPECT_FALSE(dead[0].value(s("sysAlive")).toBool());
    EXPECT_EQ(t.attribution, CallPipeline::Attribution::diarized);
    const QString owner = speakerTokens(t, s("Mic"));
    const QString other = speakerTokens(t, s("Remote 1"));
    int ownerRight = 0, otherRight = 0, owners = 0, others = 0;
    for (const auto& line : room.lines) {
        (line.owner ? owners : others) += 1;
        if (line.owner) ownerRight += owner.contains(joinedTokens(line.text));
        else otherRight += other.contains(joinedTokens(line.text));
    }
    EXPECT_GE(ownerRight, owners - 1);
    EXPECT_GE(otherRight, others - 1);
    ASSERT_TRUE(t.voices);
    EXPECT_EQ(t.voices->voices.front().label, s("Mic"));

    // A live channel without speech is not decoded.
    const QString hiss = dir->filePath(s("hiss.wav"));
    ToolRun::fixture(s("sox"), {s("-n"), s("-r"), s("48000"), s("-c"), s("1"), hiss, s("synth"), s("25"), s("whitenoise"), s("vol"), s("0.004")},
                     {hiss});
    const QString speechy = AudioFixtures::speech(dir->filePath(s("speech.wav")), s("Is anyone there? Hello? I can only hear a hiss."));
    const QString hissCall = AudioFixtures::twoChannel(dir->filePath(s("hiss.m4a")), speechy, hiss);
    QFile::remove(CaptureJournal::defaultURL());
    engines();
    transcribe(hissCall, s("en"));
    const auto silentRows = roadRows(s("channel-silent"));
    ASSERT_EQ(silentRows.size(), 1u);
    EXPECT_EQ(silentRows[0].value(s("channel")).toString(), s("sys"));
}

TEST_F(CallRoad, ARemoteSideThatSendsTheOwnerBackIsCaptureSkew) {
    AudioFixtures::CallRecipe recipe;
    recipe.lines = {{true, s("Can you hear me now? I think there is an echo on this line.")},
                    {true, s("I can hear my own voice coming back a moment later, quite loudly.")},
                    {true, s("Let me try another headset and call you back in a minute.")}};
    recipe.seconds = 16;
    recipe.keepOwnerTrack = true;
    const auto call = AudioFixtures::generatedCall(dir->filePath(s("echo-source.wav")), recipe);
    const QString returned = dir->filePath(s("returned.wav"));
    ToolRun::fixture(s("sox"), {call.ownerTrack, returned, s("pad"), s("0.2"), s("vol"), s("-6dB"), s("trim"), s("0"), s("16")},
                     {returned});
    const QString path = AudioFixtures::twoChannel(dir->filePath(s("echo.m4a")), call.ownerTrack, returned);
    AudioFixtures::GeneratedCall echoCall = call;
    echoCall.path = path;
    engines(std::make_shared<ScriptedCallSpeech>(echoCall));
    transcribe(path, s("en"));
    const auto skew = roadRows(s("capture-skew"));
    ASSERT_EQ(skew.size(), 1u);
    EXPECT_NEAR(skew[0].value(s("micLeadMs")).toInt(), -200, 2);
    EXPECT_GT(skew[0].value(s("corr")).toDouble(), 0.5);
    EXPECT_TRUE(roadRows(s("echo-cancelled")).size() <= 1);  // the system direction is not tried
}

TEST_F(CallRoad, AFailingDiarizerLeavesOneRemoteSpeaker) {
    class Broken : public SpeakerDiarizer {
    public:
        Diarization process(const std::vector<float>&) override { throw std::runtime_error("out of memory"); }
    };
    CallPipeline::shared().setDiarizerFactory([](const DiarizerConfig&) { return std::make_shared<Broken>(); });
    engines();
    const auto t = transcribe(speech->call().path);
    EXPECT_TRUE(logged(s("diarization unavailable, single speaker assumed: out of memory")));
    for (const auto& turn : t.turns) EXPECT_TRUE(turn.speaker == s("Mic") || turn.speaker == s("Remote 1"));
    EXPECT_FALSE(t.voices);
}

TEST_F(CallRoad, TheRoadOverLocalSpeechServers) {
    // Both local models are the fake speech server answering from the call's script.
    SettingsSandbox sandbox;
    const auto& call = speech->call();
    const QJsonObject script{{s("call"), QJsonObject{{s("audio"), call.path},
                                                      {s("lines"), QJsonDocument::fromJson(AudioFixtures::callScript(call)).array()}}}};
    for (const QString& folder : {WhisperRecognizer::folderName(CallPipeline::asrModel(Env())),
                                  ParakeetRecognizer::modelName(ParakeetRecognizer::Version::v3)}) {
        const QString folderPath = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
        QDir().mkpath(folderPath);
        QFile model(folderPath + s("/model.json"));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(QJsonDocument(script).toJson());
        model.close();
        sandbox.settings().set(s("speechServers/%1/program").arg(folder), s(QUILLORY_FAKE_SPEECH_SERVER));
    }
    CallPipeline::shared().setRecognisers(std::make_shared<ServerCallRecognisers>());
    const auto t = transcribe(call.path);
    SpeechServers::shared().stopAll();

    const QString mic = speakerTokens(t, s("Mic"));
    QSet<QString> remote;
    for (const auto& turn : t.turns)
        if (turn.speaker != s("Mic")) remote.insert(turn.speaker);
    for (const auto& line : call.lines) {
        if (line.owner) {
            EXPECT_TRUE(mic.contains(joinedTokens(line.text))) << line.text.toStdString();
        }
    }
    EXPECT_EQ(remote, (QSet<QString>{s("Remote 1"), s("Remote 2")}));
    EXPECT_EQ(t.attribution, CallPipeline::Attribution::clean);
    EXPECT_TRUE(logged(s("call languages pinned mic=en sys=en")));
    EXPECT_EQ(roadRows(s("asr-engine")).size(), 2u);  // Parakeet took both channels
}

}  // namespace
