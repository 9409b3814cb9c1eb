#include "EditFixture.h"
#include "Frontmatter.h"
#include "LibraryFixture.h"
#include "Log.h"
#include "NoteEditor.h"
#include "PeoplePagesChanges.h"
#include "QuilloryPaths.h"

#include "TextLiterals.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {

using LibraryFixture::read;


// Each edit of the fixture call note against its golden result. The raw
// transcript must match "<name>.raw.md" when that file exists, and stay as it
// was otherwise. UPDATE_GOLDEN=1 writes the results instead (review them).
struct GoldenEdit {
    const char* name;
    std::function<void(const QString& note, const QString& root)> edit;
};

class NoteEditorGolden : public ::testing::TestWithParam<GoldenEdit> {};

TEST_P(NoteEditorGolden, NoteAndRawTranscriptMatch) {
    EditLibrary library;
    const QString rawBefore = read(library.raw);
    GetParam().edit(library.note, library.root);
    const QString expectedNote = EditLibrary::fixture(QString::fromUtf8(GetParam().name) + QStringLiteral(".md"));
    const QString expectedRaw = EditLibrary::fixture(QString::fromUtf8(GetParam().name) + QStringLiteral(".raw.md"));
    if (qEnvironmentVariableIsSet("UPDATE_GOLDEN")) {
        LibraryFixture::write(expectedNote, read(library.note).toUtf8());
        if (read(library.raw) != rawBefore) LibraryFixture::write(expectedRaw, read(library.raw).toUtf8());
        return;
    }
    EXPECT_EQ(read(library.note), read(expectedNote));
    EXPECT_EQ(read(library.raw), QFileInfo::exists(expectedRaw) ? read(expectedRaw) : rawBefore);
    // Every edit but guidance rebuilds the index.
    EXPECT_EQ(QFileInfo::exists(library.root + QStringLiteral("/INDEX.md")), GetParam().name != std::string("guidance"));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, NoteEditorGolden,
    ::testing::Values(
        GoldenEdit{"rename-lukasz",
                   [](const QString& n, const QString& r) { NoteEditor::renameSpeaker(n, s("Łukasz"), s("Lukas"), r, nullptr); }},
        GoldenEdit{"rename-merges-turns",
                   [](const QString& n, const QString& r) {
                       NoteEditor::renameSpeaker(n, s("Speaker 3"), s("Speaker 2"), r, nullptr);
                   }},
        GoldenEdit{"remove-turns",
                   [](const QString& n, const QString& r) { NoteEditor::removeSpeakerTurns(n, s("Łukasz"), r); }},
        GoldenEdit{"remove-person",
                   [](const QString& n, const QString& r) { NoteEditor::removeParticipant(n, s("Łukasz"), r, nullptr); }},
        GoldenEdit{"confirm",
                   [](const QString& n, const QString& r) {
                       NoteEditor::confirmProposal(n, s("Speaker 2"), s("Anna"), r, nullptr);
                   }},
        GoldenEdit{"confirm-other",
                   [](const QString& n, const QString& r) { NoteEditor::confirmProposal(n, s("Other"), s("Dana"), r, nullptr); }},
        GoldenEdit{"dismiss",
                   [](const QString& n, const QString& r) {
                       NoteEditor::rejectProposal(n, s("Speaker 2"), s("Anna"), r, nullptr);
                   }},
        GoldenEdit{"add-person", [](const QString& n, const QString& r) { NoteEditor::addParticipant(n, s("Dana"), r); }},
        GoldenEdit{"project", [](const QString& n, const QString& r) { NoteEditor::assignProject(n, s("Gamma"), r); }},
        GoldenEdit{"no-project", [](const QString& n, const QString& r) { NoteEditor::assignProject(n, std::nullopt, r); }},
        GoldenEdit{"source", [](const QString& n, const QString& r) { NoteEditor::setSource(n, s("Teams"), r); }},
        GoldenEdit{"guidance",
                   [](const QString& n, const QString&) {
                       NoteEditor::setGuidance(n, s("focus on pricing\n\n  ask about dates \r\n\u2028"));
                   }}),
    [](const ::testing::TestParamInfo<GoldenEdit>& info) {
        QString name = QString::fromUtf8(info.param.name);
        name.remove(QLatin1Char('-'));
        return name.toStdString();
    });

TEST(NoteEditorText, MergingAdjacentTurns) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // Only blank lines between: one line, the first time kept.
        {"**A** [00:00:01]: one\n\n**A** [00:00:04]: two\n", "**A** [00:00:01]: one two\n"},
        {"**A** [00:00:01]: one\n\n**A:** two\n\n \t\n**A** [00:00:09]:\n", "**A** [00:00:01]: one two\n"},
        // Another speaker or any text between keeps them apart.
        {"**A** [1]: one\n\n**B** [2]: x\n\n**A** [3]: two", "**A** [1]: one\n\n**B** [2]: x\n\n**A** [3]: two"},
        {"**A** [1]: one\nnote\n**A** [3]: two", "**A** [1]: one\nnote\n**A** [3]: two"},
        // No turns of the speaker: unchanged, trailing empty lines included.
        {"**AB** [1]: x\n\n**AB** [2]: y\n\n\n", "**AB** [1]: x\n\n**AB** [2]: y\n\n\n"},
        // A second turn without a time stamp or colon.
        {"**A** [1]: one\n**A**  two ", "**A** [1]: one two"},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteEditor::mergingAdjacentTurns(s("A"), s(c.text)), s(c.expected)) << c.text;
}

TEST(NoteEditorText, NextFreeLabelAndSummaryReplacement) {
    EXPECT_EQ(NoteEditor::nextFreeSpeakerLabel(s("no labels")), s("Speaker 1"));
    EXPECT_EQ(NoteEditor::nextFreeSpeakerLabel(s("**Speaker 1** x\n**Speaker 10** y")), s("Speaker 2"));
    EXPECT_EQ(NoteEditor::nextFreeSpeakerLabel(s("**Speaker 12** x")), s("Speaker 2"));

    struct Case {
        const char* oldName;
        const char* newName;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Anna", "Bob", "## Summary\n\nAnna agreed with Annabel; anna too.\n\n## Conversation\n\n**X** [1]: Anna?",
         "## Summary\n\nBob agreed with Annabel; anna too.\n\n## Conversation\n\n**X** [1]: Anna?"},
        {"Łukasz", "Luke", "## Summary\nŁukasz, Łukasza and żŁukasz met Łukasz.", "## Summary\nLuke, Łukasza and żŁukasz met Luke."},
        // The new name goes in literally; special characters of the old are escaped.
        {"A.B", "$1 \\0", "## Summary\nA.B and AxB", "## Summary\n$1 \\0 and AxB"},
        {"Dr.", "Doc", "## Summary\nDr. Who", "## Summary\nDoc Who"},
        {"Anna", "Bob", "No summary: Anna", "No summary: Anna"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteEditor::replacingName(s(c.oldName), s(c.newName), s(c.text)), s(c.expected)) << c.text;
}

TEST(NoteEditorText, RemovingSpeakerLines) {
    const QString text = s("## Summary\n\nS.\n\n## Commitments\n\n- **Bob**: call back\n\n## Conversation\n\n"
                           "**Ann** [1]: hi\n\n**Bob** [2]: yo\n\n**Bob:** more\n\n**Bobby** [3]: stays\n");
    EXPECT_EQ(NoteEditor::removingSpeakerLines(s("Bob"), text),
              s("## Summary\n\nS.\n\n## Conversation\n\n**Ann** [1]: hi\n\n**Bobby** [3]: stays\n"));
}

TEST(NoteEditorParticipants, RenameKeepsTheListTidy) {
    struct Case {
        const char* participants;
        const char* expected;
    };
    const Case cases[] = {
        {"[Anna, Speaker 2]", "[Anna]"},
        {"[Speaker 1, Speaker 2]", "[Speaker 1, Anna]"},
        {"[Speaker 1]", "[Speaker 1, Anna]"},
    };
    for (const Case& c : cases) {
        EditLibrary library;
        const QString note = library.addNote(s("p.md"), s("---\nparticipants: ") + s(c.participants) +
                                                            s("\n---\n\n**Speaker 2** [00:00:01]: hi\n"));
        NoteEditor::renameSpeaker(note, s("Speaker 2"), s("Anna"), library.root, nullptr);
        EXPECT_EQ(Frontmatter::value(read(note), s("participants")), s(c.expected)) << c.participants;
    }
}

TEST(NoteEditorParticipants, AddIsIdempotentAndAppendsTheKey) {
    EditLibrary library;
    const QString before = read(library.note);
    NoteEditor::addParticipant(library.note, s("Łukasz"), library.root);
    EXPECT_EQ(read(library.note), before);
    EXPECT_FALSE(QFileInfo::exists(library.root + s("/INDEX.md")));

    const QString bare = library.addNote(s("bare.md"), s("---\nlabel: Call Zoom\n---\n\nBody\n"));
    NoteEditor::addParticipant(bare, s("Dana"), library.root);
    EXPECT_EQ(read(bare), s("---\nlabel: Call Zoom\nparticipants: [Dana]\n---\n\nBody\n"));
}

TEST(NoteEditorRaw, NoAudioOrNoRawTranscriptCreatesNothing) {
    EditLibrary library;
    QFile::remove(library.raw);
    NoteEditor::renameSpeaker(library.note, s("Speaker 2"), s("Anna"), library.root, nullptr);
    EXPECT_FALSE(QFileInfo::exists(library.raw));
    const QString noAudio = library.addNote(s("n.md"), s("---\nparticipants: []\n---\n\n**Speaker 2** [1]: x\n"));
    NoteEditor::renameSpeaker(noAudio, s("Speaker 2"), s("Anna"), library.root, nullptr);
    EXPECT_TRUE(read(noAudio).contains(s("**Anna** [1]: x")));
    EXPECT_TRUE(QDir(QuilloryPaths::rawTranscriptDir()).entryList(QDir::Files).isEmpty());
}

// The voice memory hears of each speaker decision with the note as it was
// before the edit; a confirmation teaches it once, not through its rename.
TEST(NoteEditorVoice, LearnsFromTheTextBeforeTheEdit) {
    using Call = RecordingVoiceLearning::Call;
    struct Case {
        const char* name;
        std::function<void(const QString&, const QString&, VoiceLearning*)> edit;
        QList<Call> expected;  // notePath and before filled in below
    };
    const QList<Case> cases = {
        {"rename", [](const QString& n, const QString& r, VoiceLearning* v) { NoteEditor::renameSpeaker(n, s("Speaker 2"), s("Anna"), r, v); },
         {{s("renamed"), {}, {}, s("Speaker 2"), s("Anna"), {}}}},
        {"remove person", [](const QString& n, const QString& r, VoiceLearning* v) { NoteEditor::removeParticipant(n, s("Łukasz"), r, v); },
         {{s("renamed"), {}, {}, s("Łukasz"), s("Speaker 1"), {}}}},
        {"confirm", [](const QString& n, const QString& r, VoiceLearning* v) { NoteEditor::confirmProposal(n, s("Speaker 3"), s("Carl"), r, v); },
         {{s("named"), {}, {}, s("Speaker 3"), s("Carl"), s("owner-confirmed")}}},
        {"confirm other", [](const QString& n, const QString& r, VoiceLearning* v) { NoteEditor::confirmProposal(n, s("Other"), s("Eve"), r, v); },
         {}},
        {"dismiss", [](const QString& n, const QString& r, VoiceLearning* v) { NoteEditor::rejectProposal(n, s("Speaker 2"), s("Bob"), r, v); },
         {{s("dismissed"), {}, {}, s("Speaker 2"), s("Bob"), {}}}},
        {"delete turns", [](const QString& n, const QString& r, VoiceLearning*) { NoteEditor::removeSpeakerTurns(n, s("Speaker 3"), r); },
         {}},
    };
    for (const Case& c : cases) {
        EditLibrary library;
        const QString before = read(library.note);
        RecordingVoiceLearning voice;
        c.edit(library.note, library.root, &voice);
        QList<Call> expected = c.expected;
        for (Call& call : expected) {
            call.notePath = library.note;
            call.before = before;
        }
        EXPECT_EQ(voice.calls, expected) << c.name;
        EXPECT_NE(read(library.note), before) << c.name;
    }
}

TEST(NoteEditorProposals, PairsAndGroups) {
    using NoteEditor::ProposalGroup;
    using NoteEditor::ProposalPair;
    EXPECT_EQ(NoteEditor::proposalPairs({s(" Speaker 2 :\tAnna "), s("Speaker 2: Anna: Jr"), s("Speaker 3:  "), s("nocolon"), s(": x")}),
              QList<ProposalPair>({{s("Speaker 2"), s("Anna")}, {s("Speaker 2"), s("Anna: Jr")}}));
    EXPECT_EQ(NoteEditor::proposalGroups({s("Speaker 2: Anna"), s("Speaker 3: Carl"), s("Speaker 2: Bob"), s("Speaker 2: Anna"), s("x")}),
              QList<ProposalGroup>({{s("Speaker 2"), {s("Anna"), s("Bob")}}, {s("Speaker 3"), {s("Carl")}}}));
}

TEST(NoteEditorProposals, LastProposalTakesBothKeysAndBadProvenanceStays) {
    EditLibrary library;
    const QString only = library.addNote(
        s("only.md"), s("---\nunconfirmed_speakers: [Speaker 2: Anna]\nproposed_by: {\"Speaker 2: Anna\":\"voice 0.9\"}\n---\n\n"
                        "**Speaker 2** [1]: hi\n"));
    NoteEditor::confirmProposal(only, s("Speaker 2"), s("Anna"), library.root, nullptr);
    EXPECT_EQ(Frontmatter::value(read(only), s("unconfirmed_speakers")), std::nullopt);
    EXPECT_EQ(Frontmatter::value(read(only), s("proposed_by")), std::nullopt);
    EXPECT_EQ(Frontmatter::value(read(only), s("named_by")), s("{\"Anna\":\"confirmed by owner (was Speaker 2)\"}"));
    EXPECT_TRUE(QFileInfo::exists(library.root + s("/People/Anna.md")));

    const QString broken = library.addNote(
        s("broken.md"), s("---\nunconfirmed_speakers: [Speaker 2: Anna, Speaker 2: Bob]\nproposed_by: {not json\n---\n"));
    NoteEditor::rejectProposal(broken, s("Speaker 2"), s("Anna"), library.root, nullptr);
    EXPECT_EQ(read(broken), s("---\nunconfirmed_speakers: [Speaker 2: Bob]\nproposed_by: {not json\n---\n"));
}

TEST(NoteEditorPages, CreateProjectOnceWithTheNameAsHeading) {
    EditLibrary library;
    const QString path = NoteEditor::createProject(s("Client: Alpha/Beta"), library.root);
    EXPECT_EQ(path, library.root + s("/Projects/Client  Alpha Beta.md"));
    EXPECT_EQ(read(path), s("---\nstatus: active\n---\n\n# Client: Alpha/Beta\n"));
    EXPECT_TRUE(QFileInfo::exists(library.root + s("/INDEX.md")));
    QFile::remove(library.root + s("/INDEX.md"));
    LibraryFixture::write(path, "mine");
    EXPECT_EQ(NoteEditor::createProject(s("Client: Alpha/Beta"), library.root), path);
    EXPECT_EQ(read(path), s("mine"));
    EXPECT_FALSE(QFileInfo::exists(library.root + s("/INDEX.md")));
    EXPECT_THROW(NoteEditor::createProject(s(" / "), library.root), NoteEditor::PageError);
}

TEST(NoteEditorGuidance, BlankGuidanceRemovesTheKey) {
    EditLibrary library;
    const QString note = library.addNote(s("g.md"), s("---\nguidance: old\nlabel: x\n---\nBody"));
    NoteEditor::setGuidance(note, s("\n \t\n"));
    EXPECT_EQ(read(note), s("---\nlabel: x\n---\nBody"));
}

}  // namespace

namespace {

// A note whose name fills the file-name limit: it reads, but the atomic
// write's temporary neighbour cannot be named, so every write fails (also
// for root, whom permissions would not stop).
TEST(NoteEditorFailure, FailedWriteLeavesNoteAndIndexAlone) {
    struct Case {
        const char* name;
        std::function<void(const QString&, const QString&)> edit;
    };
    const Case cases[] = {
        {"rename", [](const QString& n, const QString& r) { NoteEditor::renameSpeaker(n, s("Speaker 2"), s("Anna"), r, nullptr); }},
        {"confirm", [](const QString& n, const QString& r) { NoteEditor::confirmProposal(n, s("Speaker 2"), s("Anna"), r, nullptr); }},
        {"project", [](const QString& n, const QString& r) { NoteEditor::assignProject(n, s("X"), r); }},
        {"guidance", [](const QString& n, const QString&) { NoteEditor::setGuidance(n, s("x")); }},
    };
    static QStringList logged;
    Log::setSink([](const QString& line) { logged.append(line); });
    for (const Case& c : cases) {
        logged.clear();
        EditLibrary library;
        const QString note = library.addNote(QString(252, QLatin1Char('n')) + s(".md"), read(library.note));
        const QString rawBefore = read(library.raw);
        EXPECT_THROW(c.edit(note, library.root), NoteEditor::EditError) << c.name;
        EXPECT_EQ(read(note), read(library.note)) << c.name;
        EXPECT_EQ(read(library.raw), rawBefore) << c.name;
        EXPECT_FALSE(QFileInfo::exists(library.root + s("/INDEX.md"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(library.root + s("/People/Anna.md"))) << c.name;
        ASSERT_EQ(logged.size(), 1) << c.name;
        EXPECT_TRUE(logged.front().startsWith(s("Quillory: note edit failed: "))) << logged.front().toStdString();
    }
    Log::setSink(nullptr);
    EXPECT_THROW(NoteEditor::renameSpeaker(s("/nonexistent/n.md"), s("a"), s("b"), s("/nonexistent"), nullptr),
                 NoteEditor::EditError);
}

}  // namespace

namespace {

QStringList trashed(const EditLibrary& library) {
    return QDir(library.home.dataHome() + s("/Trash/files")).entryList(QDir::Files, QDir::Name);
}

// The recording goes to the Trash with its note only when the note's
// `audio` names a file with an audio extension in the recordings folder or
// beside the note: never a page or another note, nothing outside.
TEST(NoteEditorTrash, MovesTheNotesRecordingOnly) {
    struct Case {
        const char* audio;
        const char* recordingPlace;  // relative to the home folder
        bool recordingMoves;
        bool folder = false;  // the place is a folder, not a file
    };
    const Case cases[] = {
        {"2026-03-09_1330-ABCDEF12.m4a", ".local/share/Quillory/Audio/2026-03-09_1330-ABCDEF12.m4a", true},
        {"Calls/walk.m4a", "Library/Calls/walk.m4a", true},
        {"Calls/memo.WAV", "Library/Calls/memo.WAV", true},
        {"People/Anna.md", "Library/People/Anna.md", false},
        {"Calls/other call.md", "Library/Calls/other call.md", false},
        {"Calls/notes.txt", "Library/Calls/notes.txt", false},
        {"Calls/folder.m4a", "Library/Calls/folder.m4a/inside.m4a", false, true},
        {"recordings/walk.m4a", "Library/recordings/walk.m4a", false},
        {"INDEX.md", ".local/share/Quillory/Audio/INDEX.md", false},
        {"../outside.m4a", "outside.m4a", false},
        {"recordings/../../outside.m4a", "outside.m4a", false},
        {"/etc/../outside.m4a", "outside.m4a", false},
    };
    for (const Case& c : cases) {
        EditLibrary library;
        const QString written = library.home.write(s(c.recordingPlace), "audio");
        const QString recording = c.folder ? QFileInfo(written).absolutePath() : written;
        const QString note = library.addNote(s("t.md"), s("---\naudio: ") + s(c.audio) + s("\n---\n"));
        NoteEditor::trash(note, library.root);
        EXPECT_FALSE(QFileInfo::exists(note)) << c.audio;
        EXPECT_EQ(QFileInfo::exists(recording), !c.recordingMoves) << c.audio;
        QStringList expected = {s("t.md")};
        if (c.recordingMoves) expected.prepend(QFileInfo(recording).fileName());
        expected.sort();
        EXPECT_EQ(trashed(library), expected) << c.audio;
        EXPECT_TRUE(QFileInfo::exists(library.root + s("/INDEX.md"))) << c.audio;
    }
}

// Without a Trash folder nothing moves: Qt would put the files into the
// working folder instead.
TEST(NoteEditorTrash, NoTrashFolderMovesNothing) {
    EditLibrary library;
    const QString recording = library.home.write(s(".local/share/Quillory/Audio/2026-03-09_1330-ABCDEF12.m4a"), "audio");
    const QString note = library.addNote(s("t.md"), s("---\naudio: 2026-03-09_1330-ABCDEF12.m4a\n---\n"));
    library.home.write(s(".local/share/Trash"), "not a folder");
    QTemporaryDir work;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    EXPECT_THROW(NoteEditor::trash(note, library.root), NoteEditor::EditError);
    QDir::setCurrent(before);
    EXPECT_TRUE(QFileInfo::exists(note));
    EXPECT_TRUE(QFileInfo::exists(recording));
    EXPECT_TRUE(QDir(work.path()).isEmpty());
}

TEST(NoteEditorTrash, GoneRecordingOrUnreadableNoteStillTrashesAndMissingNoteFails) {
    EditLibrary library;
    NoteEditor::trash(library.note, library.root);  // its recording does not exist
    const QString binary = library.home.write(s("Library/Calls/bin.md"), QByteArray("\xff\xfe not text", 11));
    NoteEditor::trash(binary, library.root);
    EXPECT_EQ(trashed(library), QStringList({s("2026-03-09 1330 Call Zoom.md"), s("bin.md")}));
    EXPECT_THROW(NoteEditor::trash(library.root + s("/Calls/missing.md"), library.root), NoteEditor::EditError);

    const quint64 changes = PeoplePagesChanges::count();
    NoteEditor::trash(library.home.write(s("Library/People/Ann.md"), "# Ann\n"), library.root);
    EXPECT_EQ(PeoplePagesChanges::count(), changes + 1);
}

}  // namespace
