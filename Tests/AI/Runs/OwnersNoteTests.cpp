// The owner's call note stays the owner's through every run that rewrites
// it: what the owner wrote anywhere stays, an editor's save is never written
// over, a protected note is not written at all, and a note renamed while its
// run works is followed.
#include "CallProcessingFixture.h"

#include "CallAnalyzer.h"
#include "CallFailures.h"
#include "NoteEditor.h"
#include "NoteSections.h"
#include "TranscriptCleaner.h"

#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

// The "## " headings of a note, in order.
QStringList headings(const QString& text) {
    QStringList found;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("## "))) found << line.mid(3);
    return found;
}

// Writes as an editor saves: a new file renamed over the note.
void editorSave(const QString& path, const QString& text) {
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    ASSERT_TRUE(file.commit());
}

CallAnalysis withCommitment() {
    CallAnalysis a = roofAnswer();
    a.commitments = std::vector<Commitment>{{"Jan", "Send the gate code", "I will send you the code tonight"}};
    return a;
}

// The owner's own section, in each of the four places it can stand among
// the sections the runs write, through each run that rewrites a call note:
// it stays, where it stood.
TEST_F(CallProcessingRun, TheOwnersSectionsStayWhereverTheyStand) {
    answer = withCommitment;
    ASSERT_EQ(process().status, s("analyzed"));
    const QString analysed = note(renamed());
    ASSERT_EQ(headings(analysed), (QStringList{s("Summary"), s("Commitments"), s("Conversation")})) << analysed.toStdString();
    const QString mine = s("## My notes\n\nBring the ladder.\n");
    const struct {
        const char* name;
        std::function<QString(const QString&)> place;
        QStringList order;
    } places[] = {
        {"above the summary", [&](QString t) { return t.replace(s("## Summary\n"), mine + s("\n## Summary\n")); },
         {s("My notes"), s("Summary"), s("Commitments"), s("Conversation")}},
        {"between the summary and the commitments",
         [&](QString t) { return t.replace(s("## Commitments\n"), mine + s("\n## Commitments\n")); },
         {s("Summary"), s("My notes"), s("Commitments"), s("Conversation")}},
        {"between the commitments and the conversation",
         [&](QString t) { return t.replace(s("## Conversation\n"), mine + s("\n## Conversation\n")); },
         {s("Summary"), s("Commitments"), s("My notes"), s("Conversation")}},
        {"after the conversation", [&](const QString& t) { return t + s("\n") + mine; },
         {s("Summary"), s("Commitments"), s("Conversation"), s("My notes")}},
    };
    const auto rewrite = [&](const QString& path) {
        CallAnalysis summary;
        summary.summary = s("The roof repair crew arrives on Tuesday with scaffolding.");
        ScriptedEngine engine([summary](const AnalysisRequest&) { return summary; });
        const auto section = CallPipeline::transcriptSection(note(path));
        return CallAnalyzer::regenerateSummary(path, section.value_or(QString()), engine, root, s("Jan"));
    };
    const struct {
        const char* name;
        std::function<bool(const QString& path)> run;
    } writers[] = {
        {"the analysis", [&](const QString& path) {
             return run([&](CallProcessing& p) { return p.analyzeOnly(path, root, s("Jan")); }).status == s("analyzed");
         }},
        {"the summary rewrite", rewrite},
        {"the transcript cleaner", [&](const QString& path) {
             const auto cleaned = TranscriptCleaner::run(path, root, [](const QString& turn) {
                 return DictationCleanup::Outcome::cleaned(turn + s(" Right."));
             });
             return cleaned && cleaned->notWritten.isEmpty();
         }},
        {"a re-transcription", [&](const QString& path) {
             return run([&](CallProcessing& p) { return p.retranscribe(path, root, s("Jan")); }).status == s("analyzed");
         }},
    };
    for (const auto& writer : writers) {
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(writer.name) + ", " + place.name);
            const QString before = place.place(analysed);
            ASSERT_EQ(headings(before), place.order);
            AtomicFile::writeText(renamed(), before);
            ASSERT_TRUE(writer.run(renamed()));
            const QString after = note(renamed());
            EXPECT_EQ(after.count(mine), 1) << after.toStdString();
            EXPECT_EQ(headings(after), place.order) << after.toStdString();
        }
    }
}

// An editor saves the note every 10 ms, each save built on what it read,
// while whole runs of the call go on: a first run, and two runs again. No
// save is lost: each read finds the editor's last save, and the note ends
// with it.
TEST_F(CallProcessingRun, AnEditorSavingEvery10msLosesNoSave) {
    // Named as the analysis names it, so no rename moves it under the editor.
    notePath = home.write(s("Library/Calls/2025-03-04 0910 Roof repair.md"),
                          QByteArray(kNote) + "\n## My notes\n\nsave 0.\n");
    QFile::remove(root + s("/Calls/2025-03-04 0910 Call Zoom.md"));
    enrolAnnaFromAnEarlierCall();
    spend = 0.01;
    const auto slowly = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    script = [&, base = script](const QString& audio) {
        slowly(std::chrono::milliseconds(60));
        return base(audio);
    };
    answer = [&] {
        slowly(std::chrono::milliseconds(60));
        return roofAnswer();
    };
    CallProcessing::Services sv = services();
    sv.clean = [&](const QString& path, const QString& libraryRoot) -> std::optional<CallProcessing::Cleaned> {
        const auto cleaned = TranscriptCleaner::run(path, libraryRoot, [&](const QString& turn) {
            slowly(std::chrono::milliseconds(20));
            return DictationCleanup::Outcome::cleaned(turn + s(" Right."));
        });
        if (!cleaned) return std::nullopt;
        return CallProcessing::Cleaned{cleaned->conversation, cleaned->unapplied};
    };

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    QStringList lost;
    std::thread editor([&] {
        int last = 0;
        while (!stop) {
            const std::optional<QString> text = AtomicFile::readText(notePath);
            if (text) {
                const QString mark = s("save %1.").arg(last);
                if (!text->contains(mark)) lost << mark;
                QString next = *text;
                if (next.contains(mark)) next.replace(mark, s("save %1.").arg(last + 1));
                else next += s("\n## My notes\n\nsave %1.\n").arg(last + 1);
                editorSave(notePath, next);
                ++last;
                saves = last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    CallProcessing pipeline(sv);
    const auto first = pipeline.process(notePath, audioPath, root, s("Jan")).result();
    const auto second = pipeline.retranscribe(notePath, root, s("Jan")).result();
    const auto third = pipeline.regenerate(notePath, root, s("Jan")).result();
    pipeline.waitForIdle();
    stop = true;
    editor.join();

    // The editor's own saves write over the runs' (it built them on what it
    // read a moment before): how each run ended is its outcome, not the note.
    for (const CallProcessing::Outcome& outcome : {first, second, third}) {
        EXPECT_EQ(outcome.notePath, notePath);
        EXPECT_EQ(outcome.failure, QString());
    }
    EXPECT_EQ(lost, QStringList()) << "saves lost, of " << saves.load();
    EXPECT_TRUE(note(notePath).contains(s("save %1.").arg(saves.load()))) << note(notePath).toStdString();
    EXPECT_GT(saves.load(), 20) << "the editor hardly saved while the runs worked";
}

// A note its owner protects is not rewritten: read-only, another user's
// (the superuser's runs judge the file's own owner and mode), or in a folder
// that cannot be written. Every run of it fails at once, before any
// transcription, says why, and keeps that where the note cannot say it.
TEST_F(CallProcessingRun, AProtectedNoteIsNotRewritten) {
    const QString calls = root + s("/Calls");
    const struct {
        const char* name;
        std::function<bool()> protect;  // false: not possible here
        std::function<void()> release;
        const char* why;
    } cases[] = {
        {"a read-only note", [&] { return ::chmod(QFile::encodeName(notePath).constData(), 0444) == 0; },
         [&] { ::chmod(QFile::encodeName(notePath).constData(), 0644); }, "it is read-only"},
        {"a read-only Calls folder", [&] { return ::chmod(QFile::encodeName(calls).constData(), 0555) == 0; },
         [&] { ::chmod(QFile::encodeName(calls).constData(), 0755); }, "is read-only"},
        {"a note of another user",
         [&] { return ::geteuid() == 0 && ::chown(QFile::encodeName(notePath).constData(), 4242, 4242) == 0; },
         [&] { [[maybe_unused]] const int back = ::chown(QFile::encodeName(notePath).constData(), ::geteuid(), ::getegid()); },
         "it belongs to the user "},
    };
    const struct {
        const char* name;
        std::function<QFuture<CallProcessing::Outcome>(CallProcessing&)> start;
        const char* status;
    } runs[] = {
        {"a first run", [&](CallProcessing& p) { return p.process(notePath, audioPath, root, s("Jan")); }, "transcription failed"},
        {"a re-transcription", [&](CallProcessing& p) { return p.retranscribe(notePath, root, s("Jan")); }, "transcription failed"},
        {"a re-analysis", [&](CallProcessing& p) { return p.analyzeOnly(notePath, root, s("Jan"), CallRunOrigin::CommandLine); },
         "analysis failed"},
    };
    const QString analysed = s(kNote) + s("\n## Conversation\n\n**Jan** [00:00:02]: Hello Anna, thanks for calling about the roof.\n");
    for (const auto& c : cases) {
        for (const auto& r : runs) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            AtomicFile::writeText(notePath, analysed);
            if (!c.protect()) {
                c.release();
                GTEST_SKIP() << c.name << " needs the superuser to be made";
            }
            const QByteArray before = AtomicFile::read(notePath).value_or(QByteArray());
            seen.clear();
            const CallProcessing::Outcome outcome = run(r.start);
            c.release();
            EXPECT_EQ(outcome.notePath, notePath);
            EXPECT_EQ(outcome.status, s(r.status));
            EXPECT_TRUE(outcome.failure.contains(s(c.why))) << outcome.failure.toStdString();
            EXPECT_EQ(AtomicFile::read(notePath), before) << "the note was written";
            EXPECT_TRUE(seen.filter(s("transcribe")).isEmpty()) << "transcribed for nothing";
            const std::optional<CallFailures::Failure> kept = CallFailures().failure(notePath);
            ASSERT_TRUE(kept);
            EXPECT_TRUE(kept->statusUnwritten);
            EXPECT_TRUE(kept->sentence.contains(s(c.why))) << kept->sentence.toStdString();
            EXPECT_EQ(logLines(s("pipeline failed for 2025-03-04 0910 Call Zoom.md")).size(), 1);
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
    }
}

// The owner renames the note while its run works on it: the run follows it
// by its file, finishes it under the owner's name (its cloud cost with it),
// and names it after no title of its own.
TEST_F(CallProcessingRun, ARunFollowsANoteRenamedMeanwhile) {
    const QString owners = root + s("/Calls/2025-03-04 0910 Gate code for the roofers.md");
    const struct {
        const char* name;
        bool atTheModel;  // else as it transcribes
    } cases[] = {{"as it transcribes", false}, {"as the model works", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QFile::remove(owners);
        spend = 0.25;
        const auto renameIt = [&] { ASSERT_TRUE(QFile::rename(notePath, owners)); };
        script = [&, base = script](const QString& audio) {
            if (!c.atTheModel) renameIt();
            return base(audio);
        };
        answer = [&] {
            if (c.atTheModel) renameIt();
            return roofAnswer();
        };
        const CallProcessing::Outcome outcome = process();
        EXPECT_EQ(outcome, (CallProcessing::Outcome{owners, s("analyzed")})) << outcome.failure.toStdString();
        EXPECT_FALSE(QFile::exists(notePath));
        EXPECT_FALSE(QFile::exists(renamed())) << "renamed after the run's title over the owner's name";
        const QString text = note(owners);
        EXPECT_TRUE(text.contains(s("## Summary"))) << text.toStdString();
        EXPECT_TRUE(text.contains(s("**Jan** [00:00:02]: Hello Anna")));
        EXPECT_TRUE(Frontmatter::value(text, s("cloud_cost_usd")).has_value()) << text.toStdString();
        EXPECT_TRUE(logLines(s("the run follows it")).size() >= 1);
        TearDown();
    }
}

// While the model works, the owner corrects a word of the Conversation and
// names a speaker in the reading pane: both stay, the name on every turn of
// that speaker, and the note's box says what the run could not apply.
TEST_F(CallProcessingRun, AnOwnersConversationEditsDuringTheAnalysisWin) {
    ASSERT_EQ(process().status, s("analyzed"));
    answer = [&] {
        QString text = note(renamed());
        text.replace(s("the gate code"), s("the garden gate code"));
        editorSave(renamed(), text);
        NoteEditor::renameSpeaker(renamed(), s("Remote 1"), s("Dana Roofs"), root, nullptr);
        CallAnalysis a = roofAnswer();
        a.speaker_names.insert(s("Remote 1"), s("Speaker 2"));
        return a;
    };
    const CallProcessing::Outcome outcome = run([&](CallProcessing& p) { return p.analyzeOnly(renamed(), root, s("Jan")); });
    ASSERT_EQ(outcome.status, s("analyzed"));
    const QString text = note(renamed());
    EXPECT_TRUE(text.contains(s("**Dana Roofs** [00:00:12]: The roof repair crew arrives on Tuesday with scaffolding and "
                                "they will need the garden gate code.")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(s("**Remote 1**")));
    EXPECT_FALSE(text.contains(s("**Speaker 2**")));
    const std::optional<QString> notice = CallFailures().unapplied(renamed());
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(s("the name Speaker 2 for Remote 1"))) << notice->toStdString();
    EXPECT_EQ(CallFailures().failure(renamed()), std::nullopt);

    // The next run that meets no edit of the owner's has nothing to tell.
    answer = roofAnswer;
    ASSERT_EQ(run([&](CallProcessing& p) { return p.analyzeOnly(renamed(), root, s("Jan")); }).status, s("analyzed"));
    EXPECT_EQ(CallFailures().unapplied(renamed()), std::nullopt);
}

}  // namespace
