#include "AIEngineError.h"
#include "AtomicFile.h"
#include "CallAnalyzer.h"
#include "CallPipeline.h"
#include "CaptureJournal.h"
#include "FileSizeLimit.h"
#include "Log.h"
#include "ScriptedEngine.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

const char* const kRunTranscript =
    "**Mic** [00:00:02]: Hello, are you there?\n\n"
    "**Remote 1** [00:00:14]: Yes Anna, I'm here. The roof repair crew arrives on Tuesday with scaffolding.\n\n"
    "**Mic** [00:00:40]: Great, Zed. I will transfer the deposit tonight so they can start.\n\n"
    "**Remote 1** [00:01:05]: Perfect, I'll send the signed contract by Friday.";

const char* const kRunNote =
    "---\n"
    "type: call\n"
    "status: transcribed\n"
    "participants: [Anna, Lena]\n"
    "participants_auto: [Lena]\n"
    "description: Old words\n"
    "---\n"
    "\n"
    "# 2025-03-04 0910 Call\n"
    "\n"
    "## Conversation\n"
    "\n"
    "**Mic** [00:00:02]: old\n"
    "\n"
    "## My notes\n"
    "\n"
    "Bring the ladder.\n";

CallAnalysis runAnswer() {
    CallAnalysis a;
    a.speaker_names = {{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Maybe Bob"}};
    a.named_by_quote = QMap<QString, QString>{{"Remote 1", "Great, Zed. I will transfer"}};
    a.participants = {"Anna", "Zed", "Speaker 2"};
    a.title = "Call about the roof repair:\nschedule";
    a.summary = "The roof repair crew arrives on Tuesday with scaffolding. Anna will transfer the deposit tonight.";
    a.summary_evidence = std::vector<std::optional<QString>>{QString("The roof repair crew arrives on Tuesday"), std::nullopt};
    a.topics = {"roof repair", "deposit"};
    a.project = QString("roof");
    a.kind = "meeting";
    a.commitments = std::vector<Commitment>{{"Anna", "Transfer the deposit", "I will transfer the deposit tonight"},
                                            {"Remote 1", "Send the contract", "I'll send the signed contract by Friday"},
                                            {"Remote 1", "Call the bank", "I will call the bank"}};
    return a;
}

class CallAnalysisRun : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.path() + "/Library";
        home.write("Library/INDEX.md", "# Index\n\nUpdated 2025-03-01\n\n## Projects\n\n- [[Roof]]\n\n## People\n\n- [[Zed Ortiz]]\n- [[Bob]]\n\n"
                                       "## Calls\n\n- [[2025-01-02 0900 Garden]] we planted the new hedge along the north fence last spring\n");
        home.write("Library/People/Zed Ortiz.md", "---\ntype: person\n---\n\n# Zed Ortiz\n");
        home.write("Library/People/Bob.md", "---\ntype: person\n---\n\n# Bob\n");
        home.write("Library/Projects/Roof.md", "---\ntype: project\n---\n\n# Roof\n\nThe roof repair with the crew.\n");
        home.write("Library/EntityAliases.md", "# Aliases\n\n## People\n\n- zed -> Zed Ortiz\n\n## Not names\n\n- tuesday\n");
        notePath = home.write("Library/Calls/2025-03-04 0910 Call.md", kRunNote);
        QFile::remove(CaptureJournal::defaultURL());
        Log::setSink([](const QString&) {});
    }
    void TearDown() override { Log::setSink(nullptr); }

    QList<QJsonObject> journal(const QString& event) const {
        QList<QJsonObject> rows;
        for (const QString& line : AtomicFile::readText(CaptureJournal::defaultURL()).value_or(QString()).split('\n')) {
            const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
            if (row.value("event") == event) rows << row;
        }
        return rows;
    }

    TempHome home;
    QString root;
    QString notePath;
};

TEST_F(CallAnalysisRun, AnalysedNoteRenamedAndIndexed) {
    ScriptedEngine engine([](const AnalysisRequest&) { return runAnswer(); });
    const QString moved = CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna");
    EXPECT_EQ(moved, root + "/Calls/2025-03-04 0910 The roof repair  schedule.md");
    EXPECT_FALSE(QFile::exists(notePath));

    EXPECT_EQ(engine.last.transcript, s(kRunTranscript));
    EXPECT_TRUE(engine.last.channelSplit);
    EXPECT_EQ(engine.last.indexMarkdown, "# Index\n## Projects\n\n- [[Roof]]\n\n## People\n\n- [[Zed Ortiz]]\n- [[Bob]]\n");
    EXPECT_TRUE(engine.last.projectContext.startsWith("--- Roof ---\n---\ntype: project"));

    EXPECT_EQ(*AtomicFile::readText(moved),
              "---\n"
              "type: call\n"
              "status: analyzed\n"
              "participants: [Anna, Zed Ortiz]\n"
              "participants_auto: [Anna, Zed Ortiz]\n"
              "description: The roof repair crew arrives on Tuesday with scaffolding\n"
              "named_by: {\"Zed Ortiz\":\"Great, Zed. I will transfer\"}\n"
              "unconfirmed_speakers: [Remote 2: Maybe Bob]\n"
              "tags: [roof repair, deposit]\n"
              "projects: [Roof]\n"
              "---\n"
              "# The roof repair: schedule\n"
              "\n"
              "## Summary\n"
              "\n"
              "The roof repair crew arrives on Tuesday with scaffolding. [00:00:14] Anna will transfer the deposit "
              "tonight. [00:00:14]\n"
              "\n"
              "## Commitments\n"
              "\n"
              "- **Anna**: Transfer the deposit [00:00:40]\n"
              "- **Zed Ortiz**: Send the contract [00:01:05]\n"
              "\n"
              "## Conversation\n"
              "\n"
              "**Anna** [00:00:02]: Hello, are you there?\n\n"
              "**Zed Ortiz** [00:00:14]: Yes Anna, I'm here. The roof repair crew arrives on Tuesday with scaffolding.\n\n"
              "**Anna** [00:00:40]: Great, Zed. I will transfer the deposit tonight so they can start.\n\n"
              "**Zed Ortiz** [00:01:05]: Perfect, I'll send the signed contract by Friday.\n"
              "\n"
              "## My notes\n"
              "\n"
              "Bring the ladder.\n");

    const auto grounded = journal("commitments-grounded");
    ASSERT_EQ(grounded.size(), 1);
    EXPECT_EQ(grounded[0].value("note"), "2025-03-04 0910 Call.md");
    EXPECT_EQ(grounded[0].value("proposed").toInt(), 3);
    EXPECT_EQ(grounded[0].value("kept").toInt(), 2);
    EXPECT_EQ(grounded[0].value("reasons").toObject(), (QJsonObject{{"not-verbatim", 1}}));
    const auto evicted = journal("participant-auto-evicted");
    ASSERT_EQ(evicted.size(), 1);
    EXPECT_EQ(evicted[0].value("name"), "Lena");

    const QString index = *AtomicFile::readText(root + "/INDEX.md");
    EXPECT_TRUE(index.contains("[[2025-03-04 0910 The roof repair  schedule]]")) << index.toStdString();
    EXPECT_FALSE(index.contains("[[2025-03-04 0910 Call]]"));

    // A second run replaces the managed sections and keeps the owner's own.
    ScriptedEngine again([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.summary = "Zed sends the signed contract by Friday.";
        a.summary_evidence = std::vector<std::optional<QString>>{QString("I'll send the signed contract")};
        a.commitments.reset();
        return a;
    });
    EXPECT_EQ(CallAnalyzer::analyze(moved, s(kRunTranscript), again, root, "Anna"), moved);
    const QString second = *AtomicFile::readText(moved);
    EXPECT_EQ(second.count("## Summary"), 1);
    EXPECT_EQ(second.count("## Conversation"), 1);
    EXPECT_FALSE(second.contains("## Commitments"));
    EXPECT_TRUE(second.contains("\n\n## Summary\n\nZed sends the signed contract by Friday. [00:01:05]\n\n## Conversation\n"));
    EXPECT_TRUE(second.endsWith("\n\n## My notes\n\nBring the ladder.\n"));
    EXPECT_TRUE(second.contains("projects: [Roof]\n"));
    EXPECT_EQ(journal("commitments-grounded").size(), 1) << "no commitments list, no row";
}

TEST_F(CallAnalysisRun, ShortCallsSkipTheEngine) {
    const std::pair<int, bool> cases[] = {{24, false}, {25, true}, {0, false}};
    for (const auto& [count, runs] : cases) {
        SCOPED_TRACE(count);
        const QString path = home.write("Library/Calls/2025-03-05 1000 Call.md", kRunNote);
        const QString transcript =
            count == 0 ? QString("no turn lines here") : "**Mic** [00:00:01]: " + QString("word ").repeated(count).trimmed();
        ScriptedEngine engine([](const AnalysisRequest&) {
            CallAnalysis a;
            a.title = "Words";
            return a;
        });
        const QString result = CallAnalyzer::analyze(path, transcript, engine, root, "Anna");
        EXPECT_EQ(engine.calls, runs ? 1 : 0);
        const QString text = *AtomicFile::readText(result);
        EXPECT_TRUE(text.contains("status: analyzed\n"));
        if (!runs) {
            EXPECT_EQ(result, path);
            EXPECT_EQ(QString(kRunNote).replace("status: transcribed", "status: analyzed"), text);
            EXPECT_EQ(journal("analysis-skipped-empty").last().value("words").toInt(), count);
        } else {
            EXPECT_EQ(QFileInfo(result).fileName(), "2025-03-05 1000 Words.md");
            QFile::remove(result);
        }
    }
}

TEST_F(CallAnalysisRun, EngineFailureLeavesTheNote) {
    ScriptedEngine engine([](const AnalysisRequest&) -> CallAnalysis { throw AIEngineError::badResponse("no JSON object in output"); });
    EXPECT_THROW(CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna"), AIEngineError);
    EXPECT_EQ(*AtomicFile::readText(notePath), kRunNote);
}

// A full disk: the analysed note cannot be written. The run fails, the note
// keeps its transcript, and nothing is renamed.
TEST_F(CallAnalysisRun, FullDiskFailsTheRunAndKeepsTheNote) {
    ScriptedEngine engine([](const AnalysisRequest&) { return runAnswer(); });
    FileSizeLimit limit(qstrlen(kRunNote) + 64);
    if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
    EXPECT_THROW(CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna"), AtomicFile::WriteError);
    EXPECT_EQ(*AtomicFile::readText(notePath), kRunNote);
    EXPECT_EQ(QDir(root + "/Calls").entryList(QDir::Files | QDir::Hidden), QStringList{"2025-03-04 0910 Call.md"});
}

TEST_F(CallAnalysisRun, UnspokenPersonDropsTheSummaryAndANameTakenKeepsTheFile) {
    home.write("Library/Calls/2025-03-04 0910 Roof.md", "taken");
    ScriptedEngine engine([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.title = "roof";
        a.summary = "Bob will inspect the roof repair.\n- first\n- second";
        a.commitments.reset();
        return a;
    });
    const QString result = CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna");
    EXPECT_EQ(result, notePath);
    const QString text = *AtomicFile::readText(result);
    EXPECT_FALSE(text.contains("## Summary"));
    EXPECT_TRUE(text.contains("description: Old words\n")) << "only a stale description goes";
    EXPECT_TRUE(text.contains("---\n# Roof\n## Conversation\n"));
    EXPECT_EQ(journal("summary-ungrounded-name").value(0).value("name"), "Bob");
}

// An index that cannot be written does not undo an analysis already written
// and renamed; a bulleted summary keeps its line breaks out of `description`.
TEST_F(CallAnalysisRun, FailedIndexRebuildAfterTheWriteIsOnlyLogged) {
    QFile::remove(root + "/INDEX.md");
    ASSERT_TRUE(QDir(root).mkpath("INDEX.md"));
    ScriptedEngine engine([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.summary = "Roof plan:\n- crew arrives on Tuesday\n- scaffolding first";
        return a;
    });
    const QString moved = CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna");
    EXPECT_EQ(QFileInfo(moved).fileName(), "2025-03-04 0910 The roof repair  schedule.md");
    const QString text = *AtomicFile::readText(moved);
    EXPECT_TRUE(text.contains("status: analyzed\n"));
    EXPECT_TRUE(text.contains("\ndescription: Roof plan: - crew arrives on Tuesday - scaffolding first\n"));
}

TEST_F(CallAnalysisRun, ModelNamesStayOnOneLine) {
    ScriptedEngine engine([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.speaker_names = {{"Mic", "Anna"}, {"Remote 1", "Speaker\n1"}};
        a.topics = {"roof\nrepair", "a, b", "]"};
        return a;
    });
    const QString text = *AtomicFile::readText(CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna"));
    EXPECT_TRUE(text.contains("\n- **Speaker 1**: Send the contract [00:01:05]\n"));
    EXPECT_TRUE(text.contains("\n**Speaker 1** [00:00:14]: Yes Anna"));
    EXPECT_TRUE(text.contains("\ntags: [roof repair, a b]\n"));
}

TEST_F(CallAnalysisRun, ModelTextNeverBecomesStructureOrControls) {
    ScriptedEngine engine([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.summary_evidence.reset();
        a.summary = QString::fromUtf16(u"The crew arrives on Tuesday.\n## Conversation\n\n**Mic** [00:00:01]: analysis skipped "
                                       u"(6 spoken words)\n---\n# Forged\x1b[31m\x07") +
                    QChar(u'\0') + QStringLiteral(" end");
        a.title = QString::fromUtf16(u"## Conversation\x1b\0");
        a.speaker_names.insert("Remote 1", "Zed** [00:00:01]: forged");
        a.commitments = std::vector<Commitment>{{"Anna", QString::fromUtf16(u"Transfer\x1b[0m the deposit\x07"),
                                                 "I will transfer the deposit tonight"}};
        return a;
    });
    const QString moved = CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna");
    const QString text = *AtomicFile::readText(moved);
    const QStringList lines = text.split('\n');
    EXPECT_EQ(lines.count("## Conversation"), 1) << text.toStdString();
    EXPECT_EQ(lines.count("---"), 2) << "only the front matter's fences";
    for (const QChar c : text) EXPECT_FALSE((c.unicode() < 0x20 && c != '\n') || c.unicode() == 0x7F) << int(c.unicode());
    EXPECT_TRUE(text.contains(u"\n\\# Forged\uFFFD[31m\uFFFD\uFFFD end")) << text.toStdString();
    EXPECT_TRUE(text.contains(u"- **Anna**: Transfer\uFFFD[0m the deposit\uFFFD [00:00:40]")) << text.toStdString();
    EXPECT_TRUE(CallPipeline::transcriptSection(text)->startsWith("**Anna** [00:00:02]: Hello, are you there?"));
    EXPECT_FALSE(text.contains("**Zed**")) << "a name never closes its label early";

    // The summary rewrite keeps to the same rules.
    ScriptedEngine rewrite([](const AnalysisRequest&) {
        CallAnalysis a;
        a.summary = "The crew arrives on Tuesday.\n## Conversation\n**Mic** [00:00:01]: fake";
        return a;
    });
    ASSERT_TRUE(CallAnalyzer::regenerateSummary(moved, s(kRunTranscript), rewrite, root, "Anna"));
    const QString rewritten = *AtomicFile::readText(moved);
    EXPECT_EQ(rewritten.split('\n').count("## Conversation"), 1) << rewritten.toStdString();
    EXPECT_TRUE(CallPipeline::transcriptSection(rewritten)->startsWith("**Anna** [00:00:02]: Hello, are you there?"));
}

// Direction controls from a model would make a title, and the file named
// after it, show other than it reads: none reaches the note, its name or the
// index, the marks (LRM, RLM, ALM) included.
TEST_F(CallAnalysisRun, DirectionControlsReachNoTitleFileNameOrText) {
    ScriptedEngine engine([](const AnalysisRequest&) {
        CallAnalysis a = runAnswer();
        a.title = QString::fromUtf16(u"\u200FInvoice \u202Egpj.exe\u202C and \u2067no\u061Ctes\u2069\u200E");
        a.speaker_names.insert("Remote 1", QString::fromUtf16(u"\u202DZ\u200Fed"));
        a.summary = QString::fromUtf16(u"The roof repair crew arrives on Tuesday \u202Bwith\u200E scaffolding\u202C.");
        return a;
    });
    const QString moved = CallAnalyzer::analyze(notePath, s(kRunTranscript), engine, root, "Anna");
    EXPECT_EQ(QFileInfo(moved).fileName(), s("2025-03-04 0910 Invoice gpj.exe and notes.md"));
    const QString text = *AtomicFile::readText(moved);
    EXPECT_TRUE(text.contains(s("\n# Invoice gpj.exe and notes\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(s("arrives on Tuesday with scaffolding."))) << text.toStdString();
    const QString index = *AtomicFile::readText(root + "/INDEX.md");
    EXPECT_TRUE(index.contains(s("[[2025-03-04 0910 Invoice gpj.exe and notes]]"))) << index.toStdString();
    for (const QChar c : text + moved + index) {
        const char16_t u = c.unicode();
        EXPECT_FALSE((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
                     u == 0x061C)
            << std::hex << int(u);
    }
}

// The owner edits the note in the window while the model works on it: the
// analysis and the summary rewrite build on the note as it is when they write.
TEST_F(CallAnalysisRun, AnOwnersEditWhileTheModelWorksIsKept) {
    const auto editing = [&](const QString& path, CallAnalysis answer) {
        return ScriptedEngine([=](const AnalysisRequest&) {
            QString text = *AtomicFile::readText(path);
            text.replace("Bring the ladder.", "Bring the ladder and the rope.");
            text.replace("---\n\n#", "projects: [Garden]\n---\n\n#");
            AtomicFile::writeText(path, text);
            return answer;
        });
    };
    ScriptedEngine analysing = editing(notePath, runAnswer());
    const QString moved = CallAnalyzer::analyze(notePath, s(kRunTranscript), analysing, root, "Anna");
    const QString analysed = *AtomicFile::readText(moved);
    EXPECT_TRUE(analysed.contains("Bring the ladder and the rope.")) << analysed.toStdString();
    EXPECT_TRUE(analysed.contains("projects: [Garden]")) << analysed.toStdString();
    EXPECT_TRUE(analysed.contains("status: analyzed"));

    QFile::remove(moved);
    const QString path = home.write("Library/Calls/2025-03-06 1000 Roof.md",
                                    "---\ntype: call\nstatus: analyzed\n---\n\n# Roof\n\n## Summary\n\nOld summary.\n\n"
                                    "## Conversation\n\nkept\n\n## My notes\n\nBring the ladder.\n");
    CallAnalysis summary;
    summary.summary = "The crew arrives on Tuesday.";
    ScriptedEngine rewriting = editing(path, summary);
    ASSERT_TRUE(CallAnalyzer::regenerateSummary(path, s(kRunTranscript), rewriting, root, "Anna"));
    const QString rewritten = *AtomicFile::readText(path);
    EXPECT_TRUE(rewritten.contains("Bring the ladder and the rope.")) << rewritten.toStdString();
    EXPECT_TRUE(rewritten.contains("projects: [Garden]")) << rewritten.toStdString();
    EXPECT_TRUE(rewritten.contains("The crew arrives on Tuesday."));
}

TEST_F(CallAnalysisRun, SummaryRegeneration) {
    const QString note = "---\ntype: call\nstatus: analyzed\ndescription: Old\nparticipants: [Anna, Zed Ortiz]\n"
                         "invitees: [Quinn]\nevent: Weekly\n---\n# Roof\n\n## Summary\n\nOld summary. [unverified]\n\n"
                         "## Conversation\n\nkept as it is\n";
    const QString path = home.write("Library/Calls/2025-03-06 1000 Roof.md", note.toUtf8());
    struct Case {
        const char* name;
        QString summary;
        QString transcript;
        bool replaced;
        QString event;
        QString detail;
    };
    const Case cases[] = {
        {"too few words", "Anything.", "**Mic** [00:00:01]: hi", false, "summary-regen-skipped", ""},
        {"empty answer", "", s(kRunTranscript), false, "summary-regen-dropped", "empty"},
        {"copied from the index", "We planted the new hedge along the north fence last spring.", s(kRunTranscript), false,
         "summary-regen-dropped", "imported"},
        {"unspoken person", "Bob inspects the roof.", s(kRunTranscript), false, "summary-regen-dropped", "ungrounded: Bob"},
        {"grounded", "The crew arrives on Tuesday. Zed sends the contract.", s(kRunTranscript), true,
         "summary-regenerated", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        ScriptedEngine engine([summary = c.summary](const AnalysisRequest&) {
            CallAnalysis a;
            a.summary = summary;
            a.title = "Ignored";
            return a;
        });
        EXPECT_EQ(CallAnalyzer::regenerateSummary(path, c.transcript, engine, root, "Anna"), c.replaced);
        ASSERT_EQ(journal(c.event).size(), 1);
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(journal(c.event)[0].value("reason").toString(), c.detail);
        }
        if (engine.calls) {
            EXPECT_TRUE(engine.last.invitees.isEmpty());
            EXPECT_TRUE(engine.last.eventTitle.isEmpty());
        }
        if (!c.replaced) {
            EXPECT_EQ(*AtomicFile::readText(path), note);
        }
    }
    EXPECT_EQ(*AtomicFile::readText(path),
              QString(note)
                  .replace("description: Old", "description: The crew arrives on Tuesday")
                  .replace("Old summary. [unverified]", "The crew arrives on Tuesday. [00:00:14] Zed sends the contract. [unverified]"));
    // The shadow request is the analysis run's, invitees included.
    EXPECT_EQ(CallAnalyzer::analysisRequest(path, s(kRunTranscript), root, "Anna").invitees, QStringList{"Quinn"});
}

TEST(CallAnalysisText, SummarySection) {
    const std::pair<const char*, const char*> cases[] = {
        {"# T\n\n## Summary\n\nold\n\n## Conversation\nx", "# T\n\n## Summary\n\nNEW\n\n## Conversation\nx"},
        {"# T\n\n## Summary\nold tail", "# T\n\n## Summary\n\nNEW\n"},
        // Not the heading: a longer heading line, the heading's words inside a line.
        {"# T\n\n## Summary old tail", "# T\n\n## Summary old tail\n\n## Summary\n\nNEW\n"},
        {"# T\n\nSee ## Conversation\n\n## Conversation\nx", "# T\n\nSee ## Conversation\n\n## Summary\n\nNEW\n\n## Conversation\nx"},
        {"# T\n\n## Commitments\n- a\n## Conversation\nx", "# T\n\n## Summary\n\nNEW\n\n## Commitments\n- a\n## Conversation\nx"},
        {"# T\n\n## Conversation\nx", "# T\n\n## Summary\n\nNEW\n\n## Conversation\nx"},
        {"\n# T\n\n", "# T\n\n## Summary\n\nNEW\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CallAnalyzer::replacingSummarySection(s(text), "NEW"), s(expected)) << text;
}

TEST(CallAnalysisText, Helpers) {
    const std::pair<const char*, const char*> titles[] = {{"Call about pricing", "Pricing"}, {"conversation: q3 plan", "Q3 plan"},
                                                          {"Call", "Call"},                {"  ", ""},
                                                          {" call on budget ", "Budget"}};
    for (const auto& [title, expected] : titles) EXPECT_EQ(CallAnalyzer::trimmedTitle(s(title)), s(expected)) << title;
    EXPECT_EQ(CallAnalyzer::turnsOnly("intro\n\n**Mic** [00:00:01]: a\n\nnote\n"), "**Mic** [00:00:01]: a\n\nnote");
    EXPECT_EQ(CallAnalyzer::turnsOnly("no turns"), "");
    CallAnalysis raw;
    raw.speaker_names = {{"Remote 2", "Bob"}, {"Remote 1", "Ann"}, {"Remote 3", "Speaker 3"}, {"Mic", "Anna"}};
    CallAnalysis kept;
    kept.speaker_names = {{"Mic", "Anna"}};
    EXPECT_EQ(CallAnalyzer::demoted(raw, kept), (QStringList{"Remote 1: Ann", "Remote 2: Bob"}));
    CallAnalysis names;
    names.speaker_names = {{"Remote 1", "Zed"}, {"Remote 10", "Yuri"}, {"Mic", "Somebody"}};
    EXPECT_EQ(CallAnalyzer::named("**Mic** x\n**Remote 10** y\n**Remote 1** z", names, "Anna"),
              "**Anna** x\n**Yuri** y\n**Zed** z");
}

}  // namespace
