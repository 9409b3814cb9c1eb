// The whole call road: two generated calls with the same remote voice go
// through the real transcription (speech engines answering from the calls'
// scripts), the analysis of an engine that names nobody, the voice prints
// and the gallery, with the owner's decisions made through the note editor.

#include "AtomicFile.h"
#include "CallAnalysis.h"
#include "CallPipeline.h"
#include "CallProcessing.h"
#include "Frontmatter.h"
#include "GeneratedCall.h"
#include "Log.h"
#include "NoteEditor.h"
#include "QuilloryPaths.h"
#include "ScriptedEngine.h"
#include "ScriptedRecognisers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceMemoryLearner.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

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
        QDir().mkpath(QuilloryPaths::audioDir());
        const QString audio = QuilloryPaths::audioDir() + QLatin1Char('/') + stem + s(".m4a");
        auto speech = std::make_shared<ScriptedCallSpeech>(AudioFixtures::generatedCall(audio, roadRecipe(remoteTalk(topic))));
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
    const QString redone = *AtomicFile::readText(again.notePath);
    EXPECT_EQ(Frontmatter::value(redone, s("unconfirmed_speakers")), s("[Remote 1: Anna Lind]"));
    EXPECT_TRUE(VoiceMemory::provenance(redone).value(s("Remote 1: Anna Lind")).startsWith(s("voice ")));
}

}  // namespace
