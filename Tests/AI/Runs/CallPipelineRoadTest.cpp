// The whole call road: two generated calls with the same remote voice go
// through the real transcription (speech engines answering from the calls'
// scripts), the analysis of an engine that names nobody, the voice prints
// and the gallery, with the owner's decisions made through the note editor.

#include "AtomicFile.h"
#include "CallAnalysis.h"
#include "CallPipeline.h"
#include "CallProcessing.h"
#include "CaptureJournal.h"
#include "Frontmatter.h"
#include "GeneratedCall.h"
#include "JournalRows.h"
#include "Log.h"
#include "NoteEditor.h"
#include "QuilloryPaths.h"
#include "ScriptedEngine.h"
#include "ScriptedRecognisers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceMemoryLearner.h"
#include "VoicePrintsFile.h"
#ifdef QUILLORY_POCKETSPHINX_SERVER
#include "AudioServer.h"
#include "CallRecognisers.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "PrivatePulseServer.h"
#include "RecordingSession.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "ToolRun.h"
#include "VoiceBench.h"
#include "WhisperRecognizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <set>
#endif

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using AudioFixtures::CallLine;

// About two minutes: the owner and one remote voice that speaks well over a minute.
AudioFixtures::CallRecipe roadRecipe(const QStringList& remoteLines) {
    AudioFixtures::CallRecipe recipe;
    recipe.lines.push_back({true, s("Hello, thanks for calling, how are things going on your side this week?")});
    for (const QString& line : remoteLines) {
        recipe.lines.push_back({false, line, {}, AudioFixtures::kRemoteVoiceA});
        recipe.lines.push_back({true, s("I see, please go on.")});
    }
    recipe.seconds = 150;
    recipe.leakDelay = 0.050;
    return recipe;
}

QStringList remoteTalk(const QString& topic) {
    QStringList lines;
    for (int i = 0; i < 14; ++i) {
        lines << QStringLiteral("About the %1, part %2: we checked every detail with the whole team again this morning, "
                                "and everything looks ready for the next step of the plan.")
                     .arg(topic)
                     .arg(i + 1);
    }
    return lines;
}

// About four minutes: the owner and two remote voices, A heard first, each
// speaking well over a minute in sentences of its own.
AudioFixtures::CallRecipe twoVoiceRecipe() {
    AudioFixtures::CallRecipe recipe = AudioFixtures::threeVoiceRecipe();
    const AudioFixtures::CallRecipe more[] = {AudioFixtures::turnsRecipe(AudioFixtures::kRemoteVoiceA, 6, 0),
                                              AudioFixtures::turnsRecipe(AudioFixtures::kRemoteVoiceB, 6, 12)};
    for (size_t i = 0; i < 6; ++i) {
        for (const AudioFixtures::CallRecipe& voice : more) {
            recipe.lines.push_back(voice.lines.at(1 + 2 * i));
            recipe.lines.push_back({true, s("Right, go on.")});
        }
    }
    recipe.seconds = 240;
    return recipe;
}

// The n-th of a few hundred sentences put together from parts.
QString madeSentence(int n) {
    static const char* const openings[] = {"Yesterday afternoon", "As far as I know", "Before the holidays",
                                           "To be honest", "Last Tuesday", "If nothing changes", "Right after lunch",
                                           "Early this morning"};
    static const char* const subjects[] = {"the delivery team", "our accountant", "the new intern", "the landlord",
                                           "a customer from Bristol", "the night shift", "our lawyer", "the electrician"};
    static const char* const deeds[] = {"checked the broken pallets", "rewrote the quarterly report",
                                        "lost the keys to the archive", "painted the meeting room green",
                                        "found a leak under the kitchen sink", "moved the servers to the basement",
                                        "booked a table for fourteen people", "repaired the old bicycle"};
    static const char* const endings[] = {"before anybody noticed.", "so we have to wait until Monday.",
                                          "while it was raining outside.", "and then went home early.",
                                          "without asking the manager.", "and the phone kept ringing."};
    return QStringLiteral("%1, %2 %3 %4")
        .arg(QLatin1String(openings[n % 8]), QLatin1String(subjects[n / 8 % 8]), QLatin1String(deeds[n / 3 % 8]),
             QLatin1String(endings[n / 5 % 6]));
}

// The owner and two remote voices, `first` heard first, each saying sixteen
// sentences of its own from the n-th on.
AudioFixtures::CallRecipe talkOfTwo(const QString& first, int firstFrom, const QString& second, int secondFrom) {
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.lines.push_back({true, s("Hello both, thanks for making time today.")});
    for (int i = 0; i < 16; ++i) {
        recipe.lines.push_back({false, madeSentence(firstFrom + i), {}, first});
        recipe.lines.push_back({true, s("Right.")});
        recipe.lines.push_back({false, madeSentence(secondFrom + i), {}, second});
        recipe.lines.push_back({true, s("I see, go on.")});
    }
    recipe.seconds = 300;
    return recipe;
}

CallAnalysis namesNobody(const QString& title) {
    CallAnalysis a;
    a.title = title;
    a.summary = s("The team checked every detail again.");
    a.summary_evidence = std::vector<std::optional<QString>>{std::nullopt};
    a.kind = "meeting";
    return a;
}

class CallPipelineRoad : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
    VoiceMemory::Env env{QuilloryPaths::rawTranscriptDir(), QuilloryPaths::voiceGalleryURL(), {s("Jan"), s("Jan Kowalski")},
                         std::nullopt};
    QString title = s("Warehouse check");

    void SetUp() override {
        home.write(s("Library/INDEX.md"), "# Index\n");
        Log::setSink([](const QString&) {});
    }
    void TearDown() override {
        Log::setSink(nullptr);
        CallPipeline::shared().setRecognisers(nullptr);
    }

    CallProcessing::Services services() {
        CallProcessing::Services sv = CallProcessing::Services::live();
        sv.engine = [this](double) -> std::unique_ptr<AIEngine> {
            const QString t = title;
            return std::make_unique<ScriptedEngine>([t](const AnalysisRequest&) { return namesNobody(t); });
        };
        sv.analysisIsLocal = [] { return false; };
        sv.callerRank = [](const QString&) { return 2; };
        sv.voiceEnv = [this] { return std::optional<VoiceMemory::Env>(env); };
        return sv;
    }

    // A generated call filed as capture files it.
    std::pair<QString, std::shared_ptr<ScriptedCallSpeech>> file(const QString& stem, const QString& topic) {
        return file(stem, roadRecipe(remoteTalk(topic)));
    }
    std::pair<QString, std::shared_ptr<ScriptedCallSpeech>> file(const QString& stem, const AudioFixtures::CallRecipe& recipe) {
        QDir().mkpath(QuilloryPaths::audioDir());
        const QString audio = QuilloryPaths::audioDir() + QLatin1Char('/') + stem + s(".m4a");
        auto speech = std::make_shared<ScriptedCallSpeech>(AudioFixtures::generatedCall(audio, recipe));
        const QString note = home.write(s("Library/Calls/") + stem + s(" Call Zoom.md"),
                                        (s("---\ntype: call\nstatus: recorded\nlabel: Call Zoom\naudio: ") + stem +
                                         s(".m4a\nduration: 2:30\n---\n\n# Call Zoom\n"))
                                            .toUtf8());
        return {note, speech};
    }
};

TEST_F(CallPipelineRoad, ANamedVoiceIsProposedInTheNextCall) {
    CallProcessing processing(services());
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });

    // Call one: analysed, renamed, with its conversation; naming the remote voice enrols it.
    auto [firstNote, firstSpeech] = file(s("2026-03-02_1000-AAAAAAAA"), s("warehouse"));
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(firstSpeech));
    const auto first = processing.process(firstNote, QuilloryPaths::audioDir() + s("/2026-03-02_1000-AAAAAAAA.m4a"), root, s("Jan")).result();
    ASSERT_EQ(first.status, s("analyzed"));
    EXPECT_NE(first.notePath, firstNote);
    EXPECT_TRUE(AtomicFile::readText(first.notePath)->contains(s("\n## Conversation\n")));
    ASSERT_TRUE(AtomicFile::readText(first.notePath)->contains(s("**Remote 1** [")));
    NoteEditor::renameSpeaker(first.notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    auto gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(s("Anna Lind")));
    EXPECT_EQ(gallery->sampleCount(), 1);

    // Call two: the same voice is proposed as Anna Lind; confirming it teaches a second sample.
    title = s("Shipping check");
    auto [secondNote, secondSpeech] = file(s("2026-03-03_1000-BBBBBBBB"), s("shipping"));
    auto engines = std::make_shared<ScriptedRecognisers>(secondSpeech);
    CallPipeline::shared().setRecognisers(engines);
    const QString secondAudio = QuilloryPaths::audioDir() + s("/2026-03-03_1000-BBBBBBBB.m4a");
    const auto second = processing.process(secondNote, secondAudio, root, s("Jan")).result();
    ASSERT_EQ(second.status, s("analyzed"));
    const QString proposed = *AtomicFile::readText(second.notePath);
    EXPECT_EQ(Frontmatter::value(proposed, s("unconfirmed_speakers")), s("[Remote 1: Anna Lind]"));
    const QString marker = VoiceMemory::provenance(proposed).value(s("Remote 1: Anna Lind"));
    EXPECT_TRUE(marker.startsWith(s("voice ")) && marker.endsWith(s("(1 sample)"))) << marker.toStdString();
    NoteEditor::confirmProposal(second.notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(s("Anna Lind")));
    EXPECT_EQ(gallery->person(s("Anna Lind"))->samples.size(), 2u);

    // Re-transcribing with no speech engine keeps the body; with them back the
    // note ends analysed with the same proposal.
    const QString confirmed = *AtomicFile::readText(second.notePath);
    engines->whisperAvailable = false;
    engines->parakeetAvailable = false;
    const auto failed = processing.retranscribe(second.notePath, root, s("Jan")).result();
    EXPECT_EQ(failed.notePath, second.notePath);
    EXPECT_EQ(failed.status, s("transcription failed"));
    EXPECT_FALSE(failed.failure.isEmpty()) << "the run says why it failed";
    EXPECT_EQ(*AtomicFile::readText(second.notePath),
              QString(confirmed).replace(s("status: analyzed"), s("status: transcription failed")));

    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(secondSpeech));
    const auto again = processing.retranscribe(second.notePath, root, s("Jan")).result();
    EXPECT_EQ(again.status, s("analyzed"));
    EXPECT_EQ(env.store().load(), gallery) << "its voices as they were, the gallery stays";
    const QString redone = *AtomicFile::readText(again.notePath);
    EXPECT_EQ(Frontmatter::value(redone, s("unconfirmed_speakers")), s("[Remote 1: Anna Lind]"));
    EXPECT_TRUE(VoiceMemory::provenance(redone).value(s("Remote 1: Anna Lind")).startsWith(s("voice ")));
}

// A call run again whose recogniser misses the first remote line numbers its
// voices the other way round. Anna's sample of the call follows her voice,
// so naming the voice that now carries her old label leaves it be.
TEST_F(CallPipelineRoad, ACallRunAgainKeepsItsSamplesOnTheirVoices) {
    CallProcessing processing(services());
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });
    const QString stem = s("2026-03-04_1000-CCCCCCCC");
    auto [note, speech] = file(stem, twoVoiceRecipe());
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(speech));
    const auto first = processing.process(note, QuilloryPaths::audioDir() + u'/' + stem + s(".m4a"), root, s("Jan")).result();
    ASSERT_EQ(first.status, s("analyzed"));
    ASSERT_TRUE(AtomicFile::readText(first.notePath)->contains(s("**Remote 2** [")));
    NoteEditor::renameSpeaker(first.notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    auto gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(s("Anna Lind")));

    // Run again with Anna's first line unheard: Ben is heard first now.
    AudioFixtures::GeneratedCall missed = speech->call();
    const auto annaFirst = std::find_if(missed.lines.begin(), missed.lines.end(), [](const auto& l) { return !l.owner; });
    const double annaSpoke = (annaFirst->start + annaFirst->end) / 2;
    missed.lines.erase(annaFirst);
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(std::make_shared<ScriptedCallSpeech>(missed)));
    const auto again = processing.retranscribe(first.notePath, root, s("Jan")).result();
    ASSERT_EQ(again.status, s("analyzed"));
    const std::optional<VoicePrints::Sidecar> voices = VoicePrints::read(stem + s(".m4a"), env.transcriptsDir);
    ASSERT_TRUE(voices);
    const auto anna = std::find_if(voices->voices.begin(), voices->voices.end(), [&](const VoicePrints::Voice& v) {
        return v.channel == s("sys") &&
               std::any_of(v.spans.begin(), v.spans.end(), [&](const auto& span) { return span[0] <= annaSpoke && annaSpoke <= span[1]; });
    });
    ASSERT_NE(anna, voices->voices.end());
    ASSERT_EQ(anna->label, s("Remote 2")) << "the voices are numbered the other way round";
    gallery = env.store().load();
    ASSERT_EQ(gallery->person(s("Anna Lind"))->samples.size(), 1u);
    const VoiceGallery::Sample kept = gallery->person(s("Anna Lind"))->samples[0];
    EXPECT_EQ(kept.label, s("Remote 2"));
    EXPECT_EQ(kept.embedding, anna->embedding);
    const QList<QJsonObject> moved = journalRows(CaptureJournal::defaultURL(), s("voice-gallery-rerun"));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][s("relabelled")].toInt(), 1);

    NoteEditor::renameSpeaker(again.notePath, s("Remote 1"), s("Ben Ortiz"), root, &learner);
    gallery = env.store().load();
    ASSERT_TRUE(gallery->person(s("Ben Ortiz")));
    EXPECT_EQ(gallery->person(s("Ben Ortiz"))->samples.at(0).label, s("Remote 1"));
    ASSERT_TRUE(gallery->person(s("Anna Lind")));
    EXPECT_EQ(gallery->person(s("Anna Lind"))->samples, std::vector<VoiceGallery::Sample>{kept});
}

// A voice named beside a partner of its own synthesiser is known again
// beside a louder one of another, saying other things; the new partner is
// nobody the gallery knows.
TEST_F(CallPipelineRoad, AVoiceIsKnownBesideAnotherPartnerAndANewVoiceIsNot) {
    const QString named = s("en-us+m3@45"), partner = s("en-us+f1"), stranger = s("festival:kal_diphone");
    CallProcessing processing(services());
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });

    auto [firstNote, firstSpeech] = file(s("2026-03-05_1000-DDDDDDDD"), talkOfTwo(named, 0, partner, 100));
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(firstSpeech));
    const auto first = processing.process(firstNote, QuilloryPaths::audioDir() + s("/2026-03-05_1000-DDDDDDDD.m4a"), root, s("Jan")).result();
    ASSERT_EQ(first.status, s("analyzed"));
    NoteEditor::renameSpeaker(first.notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    NoteEditor::renameSpeaker(first.notePath, s("Remote 2"), s("Piotr Nowak"), root, &learner);
    const auto gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(s("Anna Lind")) && gallery->person(s("Piotr Nowak")));

    // The stranger speaks first now, Anna second, neither saying what was said before.
    title = s("Shipping check");
    auto [secondNote, secondSpeech] = file(s("2026-03-06_1000-EEEEEEEE"), talkOfTwo(stranger, 200, named, 300));
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(secondSpeech));
    const auto second = processing.process(secondNote, QuilloryPaths::audioDir() + s("/2026-03-06_1000-EEEEEEEE.m4a"), root, s("Jan")).result();
    ASSERT_EQ(second.status, s("analyzed"));
    const QString proposed = *AtomicFile::readText(second.notePath);
    EXPECT_EQ(Frontmatter::value(proposed, s("unconfirmed_speakers")), s("[Remote 2: Anna Lind]")) << proposed.toStdString();
}

// Not under the sanitizers: capture in real time, slowed down several times
// over on a busy machine, sheds buffers, and a channel that lost seconds no
// longer lines up with the other one.
#if defined(QUILLORY_POCKETSPHINX_SERVER) && !defined(__SANITIZE_ADDRESS__)

// A call as the owner makes it: recorded live through a private sound server
// while a calling application would hold the microphone, the remote side
// played to the speakers and the owner's side, with the remote voice
// leaking in at -14 dB through a room, played into the microphone; then
// mixed and filed as the program files it, and transcribed by a real
// recogniser (pocketsphinx behind the local speech server's request).
class LiveCallRoad : public CallPipelineRoad {
protected:
    static void SetUpTestSuite() {
        pulse = new PrivatePulseServer;
        QString error;
        ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
    }
    void SetUp() override {
        CallPipelineRoad::SetUp();
        ASSERT_TRUE(pulse && pulse->isRunning());
        ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
        ASSERT_TRUE(pulse->pactl({s("set-default-source"), QString::fromLatin1(PrivatePulseServer::virtualMic)}));
        // The recogniser stands in for the call model; the flat second pass
        // is left out, which halves its cost.
        const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
        QDir().mkpath(SpeechServerConfig::modelCacheDir() + u'/' + folder);
        decoderOptions({s("-fwdflat"), s("no")});
        sandbox.settings().set(s("speechServers/%1/program").arg(folder), s(QUILLORY_POCKETSPHINX_SERVER));
        CallPipeline::shared().setRecognisers(std::make_shared<ServerCallRecognisers>());
        CallPipeline::shared().setEnvironment(Env({{s("QUILLORY_CALL_ENGINE"), s("whisper")}}));
    }
    void TearDown() override {
        SpeechServers::shared().stopAll();
        CallPipeline::shared().setEnvironment(Env());
        CallPipelineRoad::TearDown();
    }

    // The recogniser's options, as the server reads them when it starts.
    static void decoderOptions(const QJsonArray& options) {
        const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
        AtomicFile::write(SpeechServerConfig::modelCacheDir() + u'/' + folder + s("/model.json"),
                          QJsonDocument(QJsonObject{{s("decoder"), options}}).toJson());
    }

    // The owner greets, answers twice and says goodbye; the remote voice
    // talks in nine turns of two sentences, over a minute in all.
    static AudioFixtures::CallRecipe recipe(int first) {
        AudioFixtures::CallRecipe r;
        r.ownerVoice = s("festival:cmu_us_slt_arctic_hts");
        r.remoteVoice = s("festival:kal_diphone");
        r.lines.push_back({true, s("Hello, thanks for calling, how are things going on your side?")});
        for (int i = 0; i < 9; ++i) {
            r.lines.push_back({false, madeSentence(first + 2 * i) + u' ' + madeSentence(first + 2 * i + 1)});
            if (i == 3 || i == 6) r.lines.push_back({true, i == 3 ? s("I see, please go on.") : s("Right, that makes sense.")});
        }
        r.lines.push_back({true, s("Thank you, talk to you next week.")});
        inTheRoom(r);
        r.seconds = 130;
        return r;
    }

    // The owner's room: the remote side leaks into the microphone through
    // it at -14 dB, beside a little steady noise.
    static void inTheRoom(AudioFixtures::CallRecipe& r) {
        r.leakGainDB = -14;
        r.leakDelay = 0.040;
        r.reverb = true;
        r.noiseDBFS = -66;
    }

    struct Recorded {
        QString note;
        QString audio;
        AudioFixtures::GeneratedCall call;
        double offset = 0;  // seconds of the recording before the call's first sample
    };

    // Plays the call's two sides through the sound server while a recording
    // session captures them, then files it. With `systemPpm`, the remote side
    // plays that much fast, as a loudspeaker on a clock of its own does,
    // while its echo in the microphone keeps the call's own time.
    Recorded record(const AudioFixtures::CallRecipe& callRecipe, double systemPpm = 0) {
        QTemporaryDir dir;
        Recorded out;
        out.call = AudioFixtures::generatedCall(dir.filePath(s("call.wav")), callRecipe);
        const QString micSide = dir.filePath(s("mic.wav")), remoteSide = dir.filePath(s("remote.wav"));
        for (const int channel : {0, 1})
            ToolRun::check(s("ffmpeg"), {s("-y"), s("-v"), s("error"), s("-i"), out.call.path, s("-af"),
                                         s("pan=mono|c0=c%1").arg(channel), channel == 0 ? micSide : remoteSide});
        if (systemPpm != 0) {
            const QString fast = dir.filePath(s("remote-fast.wav"));
            ToolRun::check(s("sox"), {s("-D"), remoteSide, fast, s("speed"), QString::number(1.0 + systemPpm * 1e-6, 'f', 9),
                                      s("rate"), s("-v"), s("48000")});
            QFile::remove(remoteSide);
            QFile::rename(fast, remoteSide);
        }
        auto session = std::make_unique<RecordingSession>(s("Call Zoom"), MicCapturePath::hal);
        auto remote = pulse->play(remoteSide, QString::fromLatin1(PrivatePulseServer::speakers));
        auto owner = pulse->play(micSide, QString::fromLatin1(PrivatePulseServer::micFeed));
        // The call ends a second after its last line.
        double last = 0;
        for (const auto& line : out.call.lines) last = std::max(last, line.end);
        QElapsedTimer clock;
        clock.start();
        while ((remote->state() != QProcess::NotRunning || owner->state() != QProcess::NotRunning) &&
               clock.elapsed() < qint64((last + 1.5) * 1000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (auto* player : {remote.get(), owner.get()}) {
            player->terminate();
            player->waitForFinished(5000);
        }
        const auto filed = session->finish(root, 8, 0, std::nullopt, true, false);
        EXPECT_TRUE(filed);
        if (!filed) return out;
        out.note = filed->notePath;
        out.audio = QuilloryPaths::audioDir() + u'/' + filed->audioRelativePath;
        // Where the call lies in the recording: the remote side's 20 ms
        // levels against the system channel's.
        const auto levels = [](const std::vector<float>& x) {
            std::vector<double> l(x.size() / 320);
            for (size_t f = 0; f < l.size(); ++f)
                for (size_t i = 0; i < 320; ++i) l[f] += double(x[f * 320 + i]) * x[f * 320 + i];
            for (double& v : l) v = std::sqrt(v);
            return l;
        };
        const std::vector<double> recorded = levels(ChannelLoader::load(out.audio, 1));
        const std::vector<double> played = levels(AudioFixtures::channelSamples(out.call.path, 1, 16000));
        double best = -1;
        for (size_t shift = 0; shift < 500 && shift < recorded.size(); ++shift) {
            double sum = 0;
            for (size_t f = 0; f < played.size() && f + shift < recorded.size(); ++f) sum += played[f] * recorded[f + shift];
            if (sum > best) best = sum, out.offset = double(shift) * 0.02;
        }
        return out;
    }

    // The owner's turns of a filed call's conversation and the words in
    // them, counted against what the owner said.
    struct OwnerSide {
        int turns = 0;
        int withoutOwner = 0;  // turns that start where the owner says nothing
        int words = 0;
        int remoteWords = 0;   // words only the remote side said
    };
    OwnerSide ownerSide(const Recorded& r, const QString& noteText) {
        std::set<QString> ownerWords, remoteOnly;
        for (const auto& line : r.call.lines)
            if (line.owner)
                for (const QString& w : CallPipeline::echoTokens(line.text)) ownerWords.insert(w);
        for (const auto& line : r.call.lines)
            if (!line.owner)
                for (const QString& w : CallPipeline::echoTokens(line.text))
                    if (!ownerWords.count(w)) remoteOnly.insert(w);
        OwnerSide side;
        for (const VoiceBench::TimedTurn& turn : VoiceBench::turns(noteText)) {
            if (turn.speaker != s("Jan")) continue;
            ++side.turns;
            const bool spoken = std::any_of(r.call.lines.begin(), r.call.lines.end(), [&](const auto& line) {
                return line.owner && turn.start >= r.offset + line.start - 1.5 && turn.start <= r.offset + line.end + 1.5;
            });
            side.withoutOwner += spoken ? 0 : 1;
            for (const QString& w : CallPipeline::echoTokens(turn.text)) {
                ++side.words;
                side.remoteWords += remoteOnly.count(w) ? 1 : 0;
            }
        }
        return side;
    }

    // One recorded person (the letters and syllables one Lithuanian speaker
    // recorded for Debian's klettres) in `lines` turns of four recordings,
    // from the `first` on, the owner answering now and then. From the
    // `phoneFrom`-th turn on the person talks through a telephone line
    // (G.711 at 8 kHz), as when they move from their computer to their phone.
    static AudioFixtures::CallRecipe personRecipe(int first, int lines, std::optional<int> phoneFrom,
                                                  const QString& phoneDir) {
        QStringList files;
        for (const char* folder : {"/usr/share/klettres/lt/syllab", "/usr/share/klettres/lt/alpha"})
            for (const QFileInfo& file : QDir(s(folder)).entryInfoList({s("*.ogg")}, QDir::Files, QDir::Name))
                files << file.absoluteFilePath();
        AudioFixtures::CallRecipe r;
        r.ownerVoice = s("festival:cmu_us_slt_arctic_hts");
        r.lines.push_back({true, s("Hello, thanks for calling, how are things going on your side?")});
        for (int i = 0; i < lines; ++i) {
            AudioFixtures::CallLine line(false, QString(), {}, s("klettres lt"));
            QStringList said;
            for (int k = 0; k < 4 && !files.isEmpty(); ++k) {
                QString file = files[(first + 4 * i + k) % files.size()];
                said << QFileInfo(file).completeBaseName();
                if (phoneFrom && i >= *phoneFrom) {
                    const QString phone = phoneDir + u'/' + QFileInfo(file).completeBaseName() + s(".wav");
                    ToolRun::fixture(s("ffmpeg"), {s("-y"), s("-v"), s("error"), s("-i"), file, s("-ac"), s("1"), s("-ar"),
                                                   s("8000"), s("-c:a"), s("pcm_mulaw"), phone},
                                     {phone});
                    file = phone;
                }
                line.recordings << file;
            }
            line.text = said.join(u' ');
            r.lines.push_back(line);
            if (i % 6 == 5) r.lines.push_back({true, i % 12 == 5 ? s("I see, please go on.") : s("Right, that makes sense.")});
        }
        r.lines.push_back({true, s("Thank you, talk to you next week.")});
        inTheRoom(r);
        r.seconds = 300;
        return r;
    }

    static inline PrivatePulseServer* pulse = nullptr;
    SettingsSandbox sandbox;
};

TEST_F(LiveCallRoad, ARemoteVoiceNamedInALiveCallIsLearntAndProposedInTheNext) {
    CallProcessing processing(services());
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });

    const Recorded first = record(recipe(0));
    ASSERT_FALSE(first.note.isEmpty());
    const auto done = processing.process(first.note, first.audio, root, s("Jan")).result();
    ASSERT_EQ(done.status, s("analyzed"));
    const QString text = *AtomicFile::readText(done.notePath);
    const OwnerSide side = ownerSide(first, text);
    std::printf("LIVE first call: owner turns %d, %d without the owner, %d words in them, %d of them only the remote "
                "side's (call at %.2f s of the recording)\n",
                side.turns, side.withoutOwner, side.words, side.remoteWords, first.offset);
    std::fflush(stdout);
    EXPECT_LE(side.withoutOwner, 1) << text.toStdString();
    ASSERT_TRUE(text.contains(s("**Remote 1** ["))) << text.toStdString();

    NoteEditor::renameSpeaker(done.notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    ASSERT_EQ(journalRows(CaptureJournal::defaultURL(), s("voice-enrolled")).size(), 1)
        << "skipped: " << journalRows(CaptureJournal::defaultURL(), s("voice-enroll-skipped")).size();
    const auto gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(s("Anna Lind")));

    title = s("Shipping check");
    const Recorded second = record(recipe(40));
    ASSERT_FALSE(second.note.isEmpty());
    const auto next = processing.process(second.note, second.audio, root, s("Jan")).result();
    ASSERT_EQ(next.status, s("analyzed"));
    const QString proposed = *AtomicFile::readText(next.notePath);
    const OwnerSide again = ownerSide(second, proposed);
    std::printf("LIVE second call: owner turns %d, %d without the owner, %d words in them, %d of them only the remote "
                "side's\n",
                again.turns, again.withoutOwner, again.words, again.remoteWords);
    EXPECT_LE(again.withoutOwner, 1);
    EXPECT_EQ(Frontmatter::value(proposed, s("unconfirmed_speakers")), s("[Remote 1: Anna Lind]")) << proposed.toStdString();
}

// A person named after one live call speaks in the next from their computer
// and then from their phone: the diarizer hears them under several labels,
// none a minute long. Their speech together is known as that person's, and
// the person is proposed under each label; confirmed on each, the gallery
// learns one sample of them together.
TEST_F(LiveCallRoad, APersonHeardUnderSeveralLabelsIsProposedUnderEach) {
    ASSERT_TRUE(QDir(s("/usr/share/klettres/lt/syllab")).exists()) << "klettres-data is not installed";
    CallProcessing processing(services());
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });
    QTemporaryDir phone;
    const QString name = s("Tomas Kairys");

    const Recorded first = record(personRecipe(0, 24, std::nullopt, phone.path()));
    ASSERT_FALSE(first.note.isEmpty());
    const auto done = processing.process(first.note, first.audio, root, s("Jan")).result();
    ASSERT_EQ(done.status, s("analyzed"));
    const QString text = *AtomicFile::readText(done.notePath);
    ASSERT_TRUE(text.contains(s("**Remote 1** ["))) << text.toStdString();
    NoteEditor::renameSpeaker(done.notePath, s("Remote 1"), name, root, &learner);
    ASSERT_EQ(journalRows(CaptureJournal::defaultURL(), s("voice-enrolled")).size(), 1)
        << "skipped: " << journalRows(CaptureJournal::defaultURL(), s("voice-enroll-skipped")).size();

    title = s("Shipping check");
    const Recorded second = record(personRecipe(96, 24, 12, phone.path()));
    ASSERT_FALSE(second.note.isEmpty());
    const auto next = processing.process(second.note, second.audio, root, s("Jan")).result();
    ASSERT_EQ(next.status, s("analyzed"));
    const QString proposed = *AtomicFile::readText(next.notePath);
    const std::optional<VoicePrints::Sidecar> prints = VoicePrints::read(second.audio, env.transcriptsDir);
    ASSERT_TRUE(prints);
    QStringList labels;
    double seconds = 0;
    for (const VoicePrints::Voice& voice : prints->voices) {
        std::printf("LIVE second call: %s %s %.1f s\n", qPrintable(voice.channel), qPrintable(voice.label), voice.seconds);
        if (voice.channel != s("sys")) continue;
        labels << voice.label;
        seconds += voice.seconds;
    }
    std::printf("LIVE second call: proposed %s, by %s\n",
                qPrintable(Frontmatter::value(proposed, s("unconfirmed_speakers")).value_or(s("nothing"))),
                qPrintable(Frontmatter::value(proposed, s("proposed_by")).value_or(s("nothing"))));
    std::fflush(stdout);
    ASSERT_GE(labels.size(), 2) << "the person is no longer heard under several labels";
    QStringList items;
    for (const QString& label : labels) items << label + s(": ") + name;
    EXPECT_EQ(Frontmatter::value(proposed, s("unconfirmed_speakers")), s("[") + items.join(s(", ")) + u']')
        << proposed.toStdString();
    for (const QString& item : items) EXPECT_TRUE(VoiceMemory::provenance(proposed).value(item).startsWith(s("voice ")));

    for (const QString& label : labels) NoteEditor::confirmProposal(next.notePath, label, name, root, &learner);
    const auto gallery = env.store().load();
    ASSERT_TRUE(gallery && gallery->person(name));
    ASSERT_EQ(gallery->person(name)->samples.size(), 2u);
    EXPECT_NEAR(gallery->person(name)->samples[1].seconds, seconds, 0.01);
    EXPECT_EQ(Frontmatter::value(*AtomicFile::readText(next.notePath), s("unconfirmed_speakers")), std::nullopt);
}

// The owner talks over the remote side, recorded people both (ktuberling's
// English words and the telephony prompts' sentences, neither of them in
// the canceller's calibration), the remote side leaking into the microphone
// at -8 dB from half a second into the call, recorded live with the
// loudspeaker's clock 100 ppm fast. The owner's words where both speak are
// as many as the owner's own track gives through the same recogniser, and
// the echo of the remote side's first lines is gone from the first second.
TEST_F(LiveCallRoad, TheOwnersWordsOverTheRemoteSideAreKeptFromTheFirstSecond) {
    const QStringList owner = AudioFixtures::recordingsIn(s("/usr/share/ktuberling/sounds/en"));
    const QStringList remote = AudioFixtures::recordingsIn(s("/usr/share/asterisk/sounds/es"));
    ASSERT_FALSE(owner.isEmpty()) << "ktuberling-data is not installed";
    ASSERT_FALSE(remote.isEmpty()) << "asterisk-prompt-es-co is not installed";
    // Each utterance normalised on its own: with the decoder's running mean,
    // what a pooled decoder had heard before moved the count by half from
    // one run to the next.
    decoderOptions({s("-fwdflat"), s("no"), s("-cmn"), s("batch")});
    CallProcessing processing(services());
    QTemporaryDir dir;
    const AudioFixtures::CallRecipe turns = AudioFixtures::recordedTurns(owner, 3, remote, 2, 10, {0, -6, -3, -9});
    AudioFixtures::CallRecipe over =
        AudioFixtures::ownerOverRemote(turns, AudioFixtures::generatedCall(dir.filePath(s("turns.wav")), turns), {0.2, 0.4});
    inTheRoom(over);
    over.leakGainDB = -8;
    over.keepOwnerTrack = true;
    const Recorded live = record(over, 100);
    ASSERT_FALSE(live.note.isEmpty());
    const auto done = processing.process(live.note, live.audio, root, s("Jan")).result();
    ASSERT_EQ(done.status, s("analyzed"));
    const std::vector<VoiceBench::TimedTurn> heard = VoiceBench::turns(*AtomicFile::readText(done.notePath));

    // The same call without its echo: the owner's own track on the microphone,
    // the remote side on the system channel, filed, through the same road's recogniser.
    const AudioFixtures::GeneratedCall made = AudioFixtures::generatedCall(dir.filePath(s("over.wav")), over);
    const QString withoutEcho = dir.filePath(s("without-echo.wav"));
    ToolRun::check(s("ffmpeg"), {s("-y"), s("-v"), s("error"), s("-i"), made.ownerTrack, s("-i"), made.path, s("-filter_complex"),
                                 s("[0:a]aformat=channel_layouts=mono[o];[1:a]pan=mono|c0=c1[r];[o][r]join=inputs=2:channel_layout=stereo"),
                                 withoutEcho});
    const CallPipeline::Transcription own =
        CallPipeline::shared().run([&] { return CallPipeline::shared().transcribe(withoutEcho); }).result();

    // The owner's words in the turns over the owner's lines, all of which
    // start over a remote line: the words both give, each as often as the fewer has it.
    const auto ownerWords = [&](const auto& turns, const QString& speaker, double offset) {
        std::multiset<QString> words;
        for (const auto& turn : turns) {
            if (turn.speaker != speaker) continue;
            const bool over = std::any_of(live.call.lines.begin(), live.call.lines.end(), [&](const auto& line) {
                return line.owner && turn.end > offset + line.start && turn.start < offset + line.end;
            });
            if (over)
                for (const QString& w : CallPipeline::echoTokens(turn.text)) words.insert(w);
        }
        return words;
    };
    const std::multiset<QString> ownWords = ownerWords(own.turns, s("Mic"), 0.0);
    std::multiset<QString> liveWords = ownerWords(heard, s("Jan"), live.offset);
    const int reference = int(ownWords.size());
    int kept = 0, lines = 0;
    for (const QString& w : ownWords)
        if (const auto found = liveWords.find(w); found != liveWords.end()) ++kept, liveWords.erase(found);
    for (size_t i = 1; i < live.call.lines.size(); ++i)
        lines += live.call.lines[i].owner && !live.call.lines[i - 1].owner &&
                 live.call.lines[i].start < live.call.lines[i - 1].end + over.leakDelay;
    // What is left of the first three remote lines where the owner is half
    // a second away, from their echo's arrival to the end of the room's sound.
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(live.audio);
    const auto cleaned = EchoCanceller::process(channels.first, channels.second, 1.0f);
    ASSERT_TRUE(cleaned && cleaned->applied);
    std::vector<double> firstLines;
    for (const auto& line : live.call.lines) {
        if (line.owner || firstLines.size() == 3) continue;
        double in = 0, out = 0;
        for (double at = line.start + over.leakDelay; at < line.end + over.leakDelay + 0.3; at += 0.01) {
            const bool ownerNear = std::any_of(live.call.lines.begin(), live.call.lines.end(), [&](const auto& other) {
                return other.owner && at > other.start - 0.5 && at < other.end + 0.5;
            });
            if (ownerNear) continue;
            for (auto i = size_t((live.offset + at) * 16000); i < size_t((live.offset + at + 0.01) * 16000) && i < channels.first.size(); ++i)
                in += double(channels.first[i]) * channels.first[i], out += double(cleaned->cleaned[i]) * cleaned->cleaned[i];
        }
        firstLines.push_back(10 * std::log10(std::max(out, 1e-20) / std::max(in, 1e-20)));
    }
    std::printf("LIVE owner over the remote side: %d lines, the owner's words there %d of the %d their own track gives; "
                "the first remote lines left at %+.1f, %+.1f, %+.1f dB (call at %.2f s of the recording)\n",
                lines, kept, reference, firstLines.at(0), firstLines.at(1), firstLines.at(2), live.offset);
    std::fflush(stdout);
    ASSERT_GE(lines, 8);
    ASSERT_GE(reference, 20) << "the recogniser hears too little of the owner's own track to judge";
    // A recogniser made for clean speech loses words under what the mix's
    // codec leaves of the echo: a fifth of them is kept, where a canceller
    // cutting into the owner kept under a tenth.
    EXPECT_GE(double(kept), 0.2 * double(reference));
    for (const double left : firstLines) EXPECT_LE(left, -20.0);
}

#endif

}  // namespace
