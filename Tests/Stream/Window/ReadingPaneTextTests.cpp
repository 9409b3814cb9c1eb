#include "ReadingPaneText.h"
#include "RefusedRerun.h"
#include "SummaryReceiptText.h"
#include "TextLiterals.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(ReadingPaneTextTest, StatusLine) {
    const QString stalled = s("Stopped partway through, and nothing has moved it since. The recording is still on disk: "
                              "Regenerate finishes it from the audio.");
    struct Case {
        const char* status;
        double age;
        QString expected;
    };
    const Case cases[] = {
        {"transcribing", 43200, s("Transcribing...")},
        {"transcribing", 43201, stalled},
        {"recorded", 43201, stalled},
        {"recorded", 10, s("Recorded. Transcription has not run yet.")},
        {"transcribed", 0, s("Transcribed. Analysis pending.")},
        {"transcription failed", 1e7, s("Transcription failed.")},
        {"analysis failed", 1e7, s("Analysis failed.")},
        {"Weird state ", 5, s("Status: Weird state ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadingPaneText::statusText(s(c.status), c.age), c.expected) << c.status << " " << c.age;
}

// The processing box and the header's re-run menu say nothing the state
// contradicts: a note a re-run is moving is not "stopped", a recording that
// is not there is not "still on disk" and nothing is transcribed from it, and
// a call waiting for its speech model's download says so, with Regenerate and
// the menu off until the model is there. The menu runs what the box's
// Regenerate runs, and its hover help says why what is off is off. Elsewhere
// the status line and the menu stand as they are.
TEST(ReadingPaneTextTest, TheProcessingBoxAndTheRerunMenuSayWhatIsHappening) {
    const double old = 43201;
    const QString stalled = s("Stopped partway through, and nothing has moved it since. The recording is still on disk: "
                              "Regenerate finishes it from the audio.");
    const QString waiting = s("Recorded. Transcription has not run yet: it starts once the speech model Whisper large-v3 "
                              "has downloaded, and Regenerate is off until then.");
    const QString large = s("Whisper large-v3");
    const QString gone = s(" Its recording is not on disk, so Regenerate is off.");
    // The menu: everything runs, only the analysis, or nothing; and its help.
    enum class Menu { All, Analysis, Off };
    const QString whole = s("Regenerate the analysis or the whole transcript");
    const QString busy = whole + s(". Off while a re-run is under way.");
    const QString nothing = s("Off: its recording is not on disk, and it holds no transcript to analyse again.");
    const QString analysisOnly = s("Regenerate the analysis. Its recording is not on disk, so the transcript cannot be made again.");
    const QString untilDownloaded = s("Off until the speech model Whisper large-v3 has downloaded: the call's transcription "
                                      "starts then.");
    struct Case {
        const char* name;
        ReadingPaneText::ProcessingFacts facts;
        QString status;
        bool regenerate;
        Menu menu;
        QString help;
        bool advice = true;
    };
    using Facts = ReadingPaneText::ProcessingFacts;
    const auto facts = [](const char* status, double age, auto&&... set) {
        Facts f;
        f.status = s(status);
        f.ageSeconds = age;
        (set(f), ...);
        return f;
    };
    const auto rerunHere = [](Facts& f) { f.regenerating = f.rerunOfThisNote = true; };
    const auto transcribingHere = [](Facts& f) { f.regenerating = f.rerunOfThisNote = f.rerunTranscribes = true; };
    const auto rerunElsewhere = [](Facts& f) { f.regenerating = true; };
    const auto noRecording = [](Facts& f) { f.recordingOnDisk = false; };
    const auto transcript = [](Facts& f) { f.holdsTranscript = true; };
    const auto downloading = [large](const QString& model) {
        return [large, model](Facts& f) {
            f.downloading = model;
            f.callModel = large;
        };
    };
    const auto underWay = [](CallRunOrigin origin, bool transcribes, bool elsewhere = false) {
        return [=](Facts& f) { f.underWay = CallRunUnderWay{origin, transcribes, elsewhere}; };
    };
    const QString offUntilItEnds = s("; Regenerate is off until it ends.");
    const QString finishing = s("The run that finishes calls left unfinished is under way") + offUntilItEnds;
    const Case cases[] = {
        {"stalled", facts("transcribing", old), stalled, true, Menu::All, whole},
        {"its first run waits for its model", facts("transcribing", 10, downloading(large), underWay(CallRunOrigin::FirstRun, true)),
         s("Transcribing... Its first run waits for the speech model Whisper large-v3 to download") + offUntilItEnds, false,
         Menu::Off, whole + s(". Off while its first run is under way."), false},
        {"its first run, another model downloading",
         facts("transcribing", 10, downloading(s("Whisper small")), underWay(CallRunOrigin::FirstRun, true)),
         s("Transcribing... Its first run is under way") + offUntilItEnds, false, Menu::Off,
         whole + s(". Off while its first run is under way."), false},
        {"stalled, the start analysing it", facts("transcribed", old, transcript, underWay(CallRunOrigin::Reprocessing, false)),
         s("Transcribed. Analysing... ") + finishing, false, Menu::Off,
         whole + s(". Off while the run that finishes calls left unfinished is under way."), false},
        {"stalled, the start's run waiting for its turn", facts("recorded", old, underWay(CallRunOrigin::Reprocessing, true)),
         s("Recorded. Its transcription is about to start. ") + finishing, false, Menu::Off,
         whole + s(". Off while the run that finishes calls left unfinished is under way."), false},
        {"failed, a command-line re-analysis", facts("analysis failed", 10, transcript, underWay(CallRunOrigin::CommandLine, false, true)),
         s("Analysing again... A run started from the command line is under way") + offUntilItEnds, false, Menu::Off,
         whole + s(". Off while a run started from the command line is under way."), false},
        {"analysed, a re-run in another process", facts("analyzed", 10, transcript, underWay(CallRunOrigin::Rerun, true, true)),
         s("Transcribing again... A re-run in another Quillory process is under way") + offUntilItEnds, false, Menu::Off,
         whole + s(". Off while a re-run in another Quillory process is under way."), false},
        {"stalled, a re-run of it from here under way", facts("transcribing", old, rerunHere, underWay(CallRunOrigin::Rerun, true)),
         s("Transcribing..."), false, Menu::Off, busy, false},
        {"stalled, a re-run of it under way", facts("transcribing", old, rerunHere), s("Transcribing..."), false, Menu::Off,
         busy, false},
        {"stalled recorded, a re-run of it under way", facts("recorded", old, rerunHere),
         s("Recorded. Its transcription is about to start."), false, Menu::Off, busy, false},
        {"stalled, a re-run of another note under way", facts("transcribed", old, rerunElsewhere), stalled, false, Menu::Off,
         busy},
        {"stalled without its recording", facts("recorded", old, noRecording),
         s("Stopped partway through, and nothing has moved it since. Its recording is not on disk, so nothing can "
           "finish it."),
         false, Menu::Off, nothing, false},
        {"stalled without its recording, with a transcript", facts("transcribed", old, noRecording, transcript),
         s("Stopped partway through, and nothing has moved it since. Its recording is not on disk: Regenerate "
           "finishes it from the transcript."),
         true, Menu::Analysis, analysisOnly},
        {"failed without its recording", facts("transcription failed", old, noRecording), s("Transcription failed.") + gone,
         false, Menu::Off, nothing, false},
        {"failed without its recording, with a transcript", facts("analysis failed", 10, noRecording, transcript),
         s("Analysis failed."), true, Menu::Analysis, analysisOnly},
        {"failed, a re-run of it under way", facts("transcription failed", 10, transcribingHere), s("Transcribing again..."),
         false, Menu::Off, busy, false},
        {"analysis failed, its re-analysis from here under way", facts("analysis failed", 10, transcript, rerunHere),
         s("Analysing again..."), false, Menu::Off, busy, false},
        {"analysis failed, its re-analysis from here known to the runs",
         facts("analysis failed", 10, transcript, rerunHere, underWay(CallRunOrigin::Rerun, false)), s("Analysing again..."),
         false, Menu::Off, whole + s(". Off while a re-run is under way."), false},
        {"failed", facts("transcription failed", 10), s("Transcription failed."), true, Menu::All, whole},
        {"analysed without its recording", facts("analyzed", 10, noRecording, transcript), s("Status: analyzed"), true,
         Menu::Analysis, analysisOnly},
        {"recorded", facts("recorded", 10), s("Recorded. Transcription has not run yet."), true, Menu::All, whole},
        {"recorded while its model downloads", facts("recorded", 10, downloading(large)), waiting, false, Menu::Off,
         untilDownloaded},
        {"recorded without its recording while its model downloads", facts("recorded", 10, noRecording, downloading(large)),
         s("Recorded. Transcription has not run yet.") + gone, false, Menu::Off, nothing, false},
        {"recorded while another model downloads", facts("recorded", 10, downloading(s("Whisper small"))),
         s("Recorded. Transcription has not run yet."), true, Menu::All, whole},
        {"recorded for a cloud service while a model downloads",
         facts("recorded", 10, [](Facts& f) { f.downloading = s("Whisper large-v3"); }),
         s("Recorded. Transcription has not run yet."), true, Menu::All, whole},
        {"transcribing while its model downloads", facts("transcribing", 10, downloading(large)), s("Transcribing..."), true,
         Menu::All, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadingPaneText::ProcessingBox box = ReadingPaneText::processingBox(c.facts);
        EXPECT_EQ(box.status, c.status);
        EXPECT_EQ(box.regenerate, c.regenerate);
        const bool busyHere = c.facts.regenerating || (c.facts.underWay && !c.facts.rerunOfThisNote);
        EXPECT_EQ(box.button, busyHere ? s("Processing...") : s("Regenerate"));
        EXPECT_EQ(box.advice, c.advice);
        const ReadingPaneText::RerunMenu menu = ReadingPaneText::rerunMenu(c.facts);
        EXPECT_EQ(menu.enabled, c.menu != Menu::Off);
        EXPECT_EQ(menu.analysis, c.menu != Menu::Off);
        EXPECT_EQ(menu.transcribe, c.menu == Menu::All);
        EXPECT_EQ(menu.help, c.help);
        EXPECT_EQ(menu.transcribeHelp, c.menu == Menu::Analysis ? s("Its recording is not on disk.") : QString());
        // "Re-run analysis" runs what Regenerate runs, and is off where it is.
        EXPECT_EQ(menu.analysis, box.regenerate);
        // A failure before the run under way is not where the note stands.
        if (c.facts.rerunOfThisNote || c.facts.underWay) {
            EXPECT_FALSE(box.lastFailure);
        }
    }
}

// The box shows for a call not yet analysed, and for an analysed one that a
// run the pane did not start is moving; a refused re-run says why.
TEST(ReadingPaneTextTest, TheProcessingBoxShowsWhileARunMovesTheNote) {
    using Facts = ReadingPaneText::ProcessingFacts;
    const auto facts = [](const char* status, std::optional<CallRunUnderWay> run, bool ownRerun = false) {
        Facts f;
        f.status = s(status);
        f.underWay = run;
        f.regenerating = f.rerunOfThisNote = ownRerun;
        return f;
    };
    const CallRunUnderWay commandLine{CallRunOrigin::CommandLine, false, true};
    EXPECT_TRUE(ReadingPaneText::showsProcessingBox(facts("recorded", std::nullopt)));
    EXPECT_FALSE(ReadingPaneText::showsProcessingBox(facts("analyzed", std::nullopt)));
    EXPECT_FALSE(ReadingPaneText::showsProcessingBox(facts("", std::nullopt)));
    EXPECT_TRUE(ReadingPaneText::showsProcessingBox(facts("analyzed", commandLine)));
    EXPECT_FALSE(ReadingPaneText::showsProcessingBox(facts("analyzed", CallRunUnderWay{}, true))) << "the header tells of its own";
    // A refused re-run's line keeps it open once the note is done, with no
    // status of its own to tell, and Regenerate on.
    Facts refused = facts("analyzed", std::nullopt);
    refused.refusal = true;
    EXPECT_TRUE(ReadingPaneText::showsProcessingBox(refused));
    EXPECT_EQ(ReadingPaneText::processingBox(refused).status, QString());
    EXPECT_TRUE(ReadingPaneText::processingBox(refused).regenerate);
    refused.status = s("analysis failed");
    EXPECT_EQ(ReadingPaneText::processingBox(refused).status, s("Analysis failed."));

    // An analysed note whose last run could not write it (one the owner
    // protects), or went through past the owner's edits: the box tells what
    // the status cannot, until a run has the note again.
    Facts unwritten = facts("analyzed", std::nullopt);
    unwritten.failedUnwritten = true;
    EXPECT_TRUE(ReadingPaneText::showsProcessingBox(unwritten));
    ReadingPaneText::ProcessingBox box = ReadingPaneText::processingBox(unwritten);
    EXPECT_EQ(box.status, s("The last run failed, and the note is as it was."));
    EXPECT_TRUE(box.lastFailure);
    EXPECT_FALSE(box.unapplied);
    Facts edited = facts("analyzed", std::nullopt);
    edited.unapplied = s("You changed the Conversation while this run worked, and your version was kept. Not applied: x.");
    EXPECT_TRUE(ReadingPaneText::showsProcessingBox(edited));
    box = ReadingPaneText::processingBox(edited);
    EXPECT_EQ(box.status, s("Analysed."));
    EXPECT_TRUE(box.unapplied);
    EXPECT_TRUE(box.regenerate);
    edited.underWay = commandLine;
    box = ReadingPaneText::processingBox(edited);
    EXPECT_FALSE(box.unapplied) << "a run has the note: its outcome is yet to come";
    EXPECT_TRUE(box.status.startsWith(s("Analysing again...")));
    // A refusal beside what the last run left keeps that run's status.
    Facts both = facts("analyzed", std::nullopt);
    both.refusal = true;
    both.failedUnwritten = true;
    EXPECT_EQ(ReadingPaneText::processingBox(both).status, s("The last run failed, and the note is as it was."));
}

// A re-run refused because another run had the note says what was asked,
// that it was not started and which run had the note, in words the owner
// knows; once that run has ended, how it left the note. Never "again": the
// owner asked once.
TEST(ReadingPaneTextTest, ARefusedRerunSaysWhatWasAskedAndWhatHadTheNote) {
    const QDateTime at(QDate(2026, 3, 9), QTime(14, 5));
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    const CallRunUnderWay commandLine{CallRunOrigin::CommandLine, false, true};
    const CallRunUnderWay firstRun{CallRunOrigin::FirstRun, true, false};
    struct Case {
        const char* name;
        ReadingPaneText::Refusal refusal;
        bool ended;
        const char* status;
        QString line;
    };
    const Case cases[] = {
        {"a command-line run under way", {s("Re-run analysis"), at, commandLine}, false, "analysis failed",
         s("Re-run analysis, asked for at 14:05, was not started: a run started from the command line is already working "
           "on this call.")},
        {"it failed", {s("Re-run analysis"), at, commandLine}, true, "analysis failed",
         s("Re-run analysis, asked for at 14:05, was not started: a run started from the command line was working on this "
           "call, and it failed.")},
        {"it finished", {s("Re-transcribe from audio"), at, commandLine}, true, "analyzed",
         s("Re-transcribe from audio, asked for at 14:05, was not started: a run started from the command line was "
           "working on this call, and it has finished it.")},
        {"it ended partway", {s("Regenerate"), at, firstRun}, true, "transcribed",
         s("Regenerate, asked for at 14:05, was not started: its first run was working on this call, and it has ended.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = ReadingPaneText::refusedLine(c.refusal, c.ended, s(c.status), english);
        EXPECT_EQ(line, c.line);
        EXPECT_FALSE(line.contains(s("again"))) << line.toStdString();
    }
}

// A refused re-run's line speaks of the run that had the note when it was
// refused, whatever order the runs come in: while it works, that it does;
// once it has ended, how it left the note, never another run's status (a
// killed run says nothing of how it went, and the status is its
// predecessor's); once a later run has the note, nothing.
TEST(ReadingPaneTextTest, ARefusalSpeaksOfItsOwnRunInEveryOrder) {
    using Look = RefusedRerun::Look;
    const QDateTime at(QDate(2026, 3, 9), QTime(18, 35));
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    const CallRunUnderWay rerun{CallRunOrigin::Rerun, false, false, s("run-1")};
    const CallRunUnderWay commandLine{CallRunOrigin::CommandLine, false, true, s("job-1")};
    const CallRunUnderWay laterJob{CallRunOrigin::CommandLine, false, true, s("job-2")};
    const auto running = [](const CallRunUnderWay& run) { return Look{run, {}, {}}; };
    const auto ended = [](const char* status) { return Look{std::nullopt, s(status), {}}; };
    const auto killed = [](const char* status, const char* id) { return Look{std::nullopt, s(status), s(id)}; };
    const Look renamedAway{std::nullopt, {}, {}, false};
    const QString asked = s("Regenerate, asked for at 18:35, was not started: ");
    const QString byRerun = asked + s("a re-run was working on this call");
    const QString byJob = asked + s("a run started from the command line was working on this call");
    struct Case {
        const char* name;
        CallRunUnderWay run;
        QList<Look> looks;
        std::optional<QString> line;
    };
    const QList<Case> cases{
        {"refused while it works", rerun, {running(rerun)}, asked + s("a re-run is already working on this call.")},
        {"then it finishes", rerun, {running(rerun), ended("analyzed")}, byRerun + s(", and it has finished it.")},
        {"then it fails", rerun, {running(rerun), ended("analysis failed")}, byRerun + s(", and it failed.")},
        {"then it stops partway", rerun, {running(rerun), ended("transcribed")}, byRerun + s(", and it has ended.")},
        // The failure on the note is the run's before it.
        {"then it is killed", commandLine, {running(commandLine), killed("analysis failed", "job-1")},
         byJob + s(", and it has ended.")},
        {"another process's run finishes", commandLine, {running(commandLine), ended("analyzed")},
         byJob + s(", and it has finished it.")},
        {"a file left by an earlier kill is not this run's", commandLine, {running(commandLine), killed("analyzed", "job-0")},
         byJob + s(", and it has finished it.")},
        // Its end was not seen before the next one began.
        {"a later run of the same kind", commandLine, {running(commandLine), running(laterJob)}, std::nullopt},
        {"a later run after its end", commandLine, {ended("analysis failed"), running(laterJob)}, std::nullopt},
        {"a later run's status is not its own", commandLine, {ended("analyzed"), ended("analysis failed")},
         byJob + s(", and it has finished it.")},
        // Renamed by its analysis: looked at again where the note went.
        {"its note moved away under it", commandLine, {running(commandLine), renamedAway, ended("analyzed")},
         byJob + s(", and it has finished it.")},
        {"ended before the first look", rerun, {ended("analysis failed")}, byRerun + s(", and it failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusedRerun refusal(s("Regenerate"), at, c.run);
        for (const Look& look : c.looks) refusal.looked(look);
        EXPECT_EQ(refusal.line(english), c.line);
    }
}

// A long path or address in a wrapped line gets places to break: after each
// of its slashes, and in a run that still has none every `longest`
// characters; short words and surrogate pairs stay whole.
TEST(ReadingPaneTextTest, LongWordsGetPlacesToBreak) {
    const QString z = QString(QChar(0x200B));
    struct Case {
        const char* name;
        QString text;
        int longest;
        QString broken;
    };
    const Case cases[] = {
        {"short words", s("put it in /tmp/a yourself"), 32, s("put it in /tmp/a yourself")},
        {"a long path", s("in /home/owner/.local/share/speech-models now"), 32,
         s("in /") + z + s("home/") + z + s("owner/") + z + s(".local/") + z + s("share/") + z + s("speech-models now")},
        {"a long run", s("abcdefghij"), 4, s("abcd") + z + s("efgh") + z + s("ij")},
        {"a pair at the cut", s("abc") + u(u"\U0001F600") + s("de"), 4, s("abc") + u(u"\U0001F600") + z + s("de")},
        {"spaces kept", s(" a  b "), 32, s(" a  b ")},
        {"nothing", QString(), 32, QString()},
    };
    for (const Case& c : cases) {
        const QString broken = ReadingPaneText::breakable(c.text, c.longest);
        EXPECT_EQ(broken, c.broken) << c.name;
        EXPECT_EQ(QString(broken).remove(z[0]), c.text) << c.name;
    }
}

TEST(ReadingPaneTextTest, DateLineShowsCostOnlyForASpend) {
    StreamNote note;
    note.date = QDateTime(QDate(2026, 3, 9), QTime(13, 30), QTimeZone::utc());
    note.durationText = s("12 min");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* cost;
        const char* tail;
        bool help;
    };
    const Case cases[] = {
        {"0.001", " \u00B7 12 min \u00B7 <$0.01", true},
        {"1.234", " \u00B7 12 min \u00B7 $1.23", true},
        {"0", " \u00B7 12 min", false},
        {"-1", " \u00B7 12 min", false},
        {"abc", " \u00B7 12 min", false},
        {"", " \u00B7 12 min", false},
    };
    for (const Case& c : cases) {
        note.cloudCostUSD = s(c.cost);
        const auto line = ReadingPaneText::dateLine(note, us);
        EXPECT_TRUE(line.text.startsWith(s("Mar 9, "))) << line.text.toStdString();
        EXPECT_TRUE(line.text.endsWith(s(c.tail))) << c.cost << ": " << line.text.toStdString();
        EXPECT_EQ(!line.help.isEmpty(), c.help) << c.cost;
    }
    // No duration: no separator left hanging, before a cost or at the end.
    note.durationText.clear();
    note.cloudCostUSD.clear();
    const QString bare = ReadingPaneText::dateLine(note, us).text;
    EXPECT_TRUE(bare.startsWith(s("Mar 9, "))) << bare.toStdString();
    EXPECT_EQ(bare, bare.trimmed());
    EXPECT_FALSE(bare.contains(s("\u00B7"))) << bare.toStdString();
    note.cloudCostUSD = s("1.234");
    EXPECT_EQ(ReadingPaneText::dateLine(note, us).text, bare + s(" \u00B7 $1.23"));
}

TEST(ReadingPaneTextTest, PlayingTurn) {
    // 0:00:05, untimed, 0:00:40.
    const QList<std::optional<double>> starts{5.0, std::nullopt, 40.0};
    struct Case {
        double playhead;
        QList<bool> playing;
    };
    const Case cases[] = {
        {0, {false, false, false}},
        {4.9, {false, false, false}},
        {25, {true, false, false}},
        {40, {false, false, true}},
        {75, {false, false, true}},  // the end of the recording
    };
    for (const Case& c : cases) {
        QList<int> expectedRows;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ReadingPaneText::isPlaying(starts, i, c.playhead), c.playing.at(i)) << c.playhead << " row " << i;
            if (c.playing.at(i)) expectedRows.append(i);
        }
        EXPECT_EQ(ReadingPaneText::playingRows(starts, c.playhead), expectedRows) << c.playhead;
    }
}

TEST(ReadingPaneTextTest, RenameTargetsAndUnassignedSpeakers) {
    QList<NoteBody::Turn> turns;
    for (const char* speaker : {"Owner", "Remote 1", "Anna", "Remote 1", "Speaker 2"})
        turns.append(NoteBody::Turn{QUuid(), s(speaker), s("hi"), std::nullopt});
    const QStringList participants{s("Owner"), s("Anna")};
    const QStringList unassigned = ReadingPaneText::unassignedSpeakers(turns, participants);
    EXPECT_EQ(unassigned, (QStringList{s("Remote 1"), s("Speaker 2")}));
    const QStringList people{s("anna"), s("Anna"), s("Bob"), s("Remote 1")};
    struct Case {
        const char* excluding;
        QStringList expected;
    };
    const Case cases[] = {
        {"Remote 1", {s("Owner"), s("Anna"), s("Speaker 2"), s("anna"), s("Bob")}},
        {"Anna", {s("Owner"), s("Remote 1"), s("Speaker 2"), s("anna"), s("Bob")}},
        {"Owner", {s("Anna"), s("Remote 1"), s("Speaker 2"), s("anna"), s("Bob")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadingPaneText::renameTargets(participants, unassigned, people, s(c.excluding)), c.expected) << c.excluding;
}

TEST(ReadingPaneTextTest, ProposalTexts) {
    using Kind = ReadingPaneText::ProposalItem::Kind;
    using Item = ReadingPaneText::ProposalItem;
    EXPECT_EQ(ReadingPaneText::proposalChipText(s("Remote 1"), {s("Anna")}), s("Remote 1: Anna?"));
    EXPECT_EQ(ReadingPaneText::proposalChipText(s("Remote 1"), {s("Anna"), s("Bea"), s("Cy")}), s("Remote 1: Anna / Bea / Cy?"));
    EXPECT_EQ(ReadingPaneText::proposalChipText(s("Other"), {s("Dan")}), s("Dan?"));
    EXPECT_EQ(ReadingPaneText::proposalMenu(s("Remote 1"), {s("Anna")}),
              (QList<Item>{{Kind::Confirm, s("Confirm: Remote 1 is Anna"), s("Anna")},
                           {Kind::Dismiss, s("Dismiss suggestion"), s("Anna")}}));
    EXPECT_EQ(ReadingPaneText::proposalMenu(s("Remote 1"), {s("Anna"), s("Bea"), s("Cy")}),
              (QList<Item>{{Kind::Title, s("Remote 1 is one of these:"), {}},
                           {Kind::Confirm, s("Confirm: Remote 1 is Anna"), s("Anna")},
                           {Kind::Dismiss, s("Dismiss Anna"), s("Anna")},
                           {Kind::Divider, {}, {}},
                           {Kind::Confirm, s("Confirm: Remote 1 is Bea"), s("Bea")},
                           {Kind::Dismiss, s("Dismiss Bea"), s("Bea")},
                           {Kind::Divider, {}, {}},
                           {Kind::Confirm, s("Confirm: Remote 1 is Cy"), s("Cy")},
                           {Kind::Dismiss, s("Dismiss Cy"), s("Cy")}}));
    EXPECT_EQ(ReadingPaneText::proposalMenu(s("Other"), {s("Dan")}),
              (QList<Item>{{Kind::Confirm, s("Confirm: Dan was on this call"), s("Dan")},
                           {Kind::Dismiss, s("Dismiss suggestion"), s("Dan")}}));
    EXPECT_EQ(ReadingPaneText::proposalMenu(s("Other"), {s("Dan"), s("Eve")}).front().text, s("Possibly also on this call:"));
    EXPECT_TRUE(ReadingPaneText::proposalHelp(s("Remote 1"), {s("Anna")}).startsWith(s("The analysis suggests")));
    EXPECT_TRUE(ReadingPaneText::proposalHelp(s("Other"), {s("Anna")}).startsWith(s("The analysis thinks")));
    EXPECT_TRUE(ReadingPaneText::proposalHelp(s("Remote 1"), {s("A"), s("B")}).contains(s("which of these Remote 1 is")));
    // Names with "&" keep it in menus.
    EXPECT_EQ(ReadingPaneText::menuText(s("R&D & Co")), s("R&&D && Co"));
}

TEST(ReadingPaneTextTest, TypedNamesAndAliases) {
    EXPECT_EQ(ReadingPaneText::typedName(s("  a/b \t")), s("a/b"));
    EXPECT_EQ(ReadingPaneText::typedName(s("Anna\nBerg")), s("Anna Berg"));
    EXPECT_EQ(ReadingPaneText::typedName(s(" \t ")), QString());
    EXPECT_EQ(ReadingPaneText::addingAlias({s("Ann")}, s("  Annie ")), (QStringList{s("Ann"), s("Annie")}));
    EXPECT_EQ(ReadingPaneText::addingAlias({s("Ann")}, s("   ")), (QStringList{s("Ann")}));
    EXPECT_EQ(ReadingPaneText::removingAlias({s("Ann"), s("ann"), s("Ann")}, s("Ann")), (QStringList{s("ann")}));
    EXPECT_EQ(ReadingPaneText::mergeMessage(s("Anna"), 1), s("Anna's page is deleted, 1 note renamed."));
    EXPECT_EQ(ReadingPaneText::mergeMessage(s("Anna"), 0), s("Anna's page is deleted, 0 notes renamed."));
    EXPECT_EQ(ReadingPaneText::mergeTitle(s("Anna"), s("Ann")), s("Merge Anna into Ann?"));
}

TEST(ReadingPaneTextTest, ProjectSummary) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    StreamNote call;
    call.date = QDateTime(QDate(2026, 3, 9), QTime(12, 0));
    StreamNote dictation = call;
    dictation.kind = NoteKind::Dictation;
    EXPECT_EQ(ReadingPaneText::projectSummary({}, us), s("0 notes"));
    EXPECT_EQ(ReadingPaneText::projectSummary({call}, us), s("1 note \u00B7 last call Mar 9"));
    EXPECT_EQ(ReadingPaneText::projectSummary({dictation, call}, us), s("2 notes \u00B7 last note Mar 9"));
}

TEST(SummaryReceiptTextTest, Runs) {
    using Kind = SummaryReceiptText::Run::Kind;
    using Run = SummaryReceiptText::Run;
    struct Case {
        const char* summary;
        QList<Run> runs;
    };
    const Case cases[] = {
        {"No receipts here.", {{Kind::Text, s("No receipts here."), std::nullopt}}},
        {"Kickoff agreed. [00:00:45] Budget open. [unverified]",
         {{Kind::Text, s("Kickoff agreed. "), std::nullopt},
          {Kind::Time, s("0:45"), 45.0},
          {Kind::Text, s(" Budget open. "), std::nullopt},
          {Kind::Unverified, s("unverified"), std::nullopt}}},
        {"A [1:02:03]", {{Kind::Text, s("A "), std::nullopt}, {Kind::Time, s("1:02:03"), 3723.0}}},
        {"B [00:01:23]", {{Kind::Text, s("B "), std::nullopt}, {Kind::Time, s("1:23"), 83.0}}},
        {"No [123:00:00] or [00:01]", {{Kind::Text, s("No [123:00:00] or [00:01]"), std::nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryReceiptText::runs(s(c.summary)), c.runs) << c.summary;
}

TEST(SummaryReceiptTextTest, HtmlShowsModelTextLiterally) {
    const QString summary = s("R&D <a href=\"file:x\">open</a> <img src=\"y\"> agreed. [00:00:45] Maybe. [unverified]");
    const QString seekable = SummaryReceiptText::html(summary, true);
    EXPECT_EQ(seekable.count(s("<a ")), 1);
    EXPECT_TRUE(seekable.contains(s("<a href=\"quillory-seek:45\"")));
    EXPECT_TRUE(seekable.contains(s("R&amp;D &lt;a href=&quot;file:x&quot;&gt;open&lt;/a&gt; &lt;img")));
    EXPECT_FALSE(seekable.contains(s("<img")));
    EXPECT_TRUE(seekable.contains(s(">unverified</span>")));
    const QString still = SummaryReceiptText::html(summary, false);
    EXPECT_EQ(still.count(s("<a ")), 0);
    EXPECT_TRUE(still.contains(s(">0:45</span>")));
}

TEST(SummaryReceiptTextTest, SecondsOfALink) {
    struct Case {
        const char* link;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"quillory-seek:83", 83.0},     {"quillory-seek:1.5", 1.5},      {"quillory-seek://83", std::nullopt},
        {"quillory-seek:abc", std::nullopt}, {"quillory-seek:-3", std::nullopt}, {"https://example.com/83", std::nullopt},
        {"file:x", std::nullopt},       {"QUILLORY-SEEK:5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryReceiptText::seconds(s(c.link)), c.seconds) << c.link;
}

}  // namespace
