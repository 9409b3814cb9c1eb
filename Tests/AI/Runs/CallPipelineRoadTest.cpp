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
    EXPECT_EQ(failed, (CallProcessing::Outcome{second.notePath, s("transcription failed")}));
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

}  // namespace
