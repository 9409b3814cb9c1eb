#include "NoteParser.h"

#include "NoteFiles.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {


class NoteFolder {
public:
    QString write(const QString& name, const QByteArray& bytes, const QDateTime& modified = {}) const {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (modified.isValid()) {
            QFile touch(path);
            EXPECT_TRUE(touch.open(QIODevice::ReadWrite));
            EXPECT_TRUE(touch.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        return path;
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

const QDateTime kModified(QDate(2025, 6, 1), QTime(8, 0), QTimeZone::utc());

TEST(NoteParserStreamNote, ReadsTheFrontMatterOfTheHead) {
    NoteFolder folder;
    const QString path = folder.write(
        "2026-01-05 1430 Call Zoom.md",
        "---\n"
        "date: 2026-01-05T14:30:00Z\n"
        "title: \"Budget review\"\n"
        "duration: 12m\n"
        "label: Call Zoom\n"
        "participants: [Ann, \"Bob\", '', Remote 1]\n"
        "projects:\n"
        "  - Acme Website\n"
        "status: done\n"
        "audio: 2026-01-05 1430 Call Zoom.m4a\n"
        "attribution: cloud\n"
        "transcript: partial\n"
        "capture: complete\n"
        "unconfirmed_speakers: [Remote 1=Carl]\n"
        "cloud_cost_usd: 0.0123\n"
        "solo: TRUE\n"
        "status: ignored\n"
        "---\n\n# Call Zoom\n");
    const auto note = NoteParser::streamNote(path, NoteKind::Call);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->id, path);
    EXPECT_EQ(note->title, s("Budget review"));
    EXPECT_EQ(note->date, QDateTime(QDate(2026, 1, 5), QTime(14, 30), QTimeZone::utc()));
    EXPECT_EQ(note->durationText, s("12m"));
    EXPECT_EQ(note->label, s("Call Zoom"));
    EXPECT_EQ(note->participants, QStringList({"Ann", "Bob", "Remote 1"}));
    EXPECT_EQ(note->project, s("Acme Website"));
    EXPECT_EQ(note->status, s("done"));
    EXPECT_EQ(note->audio, s("2026-01-05 1430 Call Zoom.m4a"));
    EXPECT_EQ(note->attribution, s("cloud"));
    EXPECT_EQ(note->transcript, s("partial"));
    EXPECT_EQ(note->capture, s("complete"));
    EXPECT_EQ(note->proposals, QStringList({"Remote 1=Carl"}));
    EXPECT_EQ(note->cloudCostUSD, s("0.0123"));
    EXPECT_TRUE(note->solo);
}

// Notes that must list with the defaults of their kind.
TEST(NoteParserStreamNote, FallsBackToDefaults) {
    struct Case {
        const char* name;
        QByteArray bytes;
        NoteKind kind;
        const char* title;
        QDateTime date;
        const char* label;
        QStringList participants;
    };
    const QByteArray late = "---\nparticipants: [Ann]\n" + QByteArray(4100, 'x').prepend("pad: ") + "\n---\nBody\n";
    const QByteArray invalid = "---\ntitle: Bad \xff\xfe bytes\nparticipants: [Ann]\n---\nBody\n";
    const QByteArray missingClose = "---\ntitle: Open\nparticipants: [Ann]\nBody without a closing line\n";
    const Case cases[] = {
        {"late.md", late, NoteKind::Call, "late", kModified, "", {}},
        {"invalid.md", invalid, NoteKind::Call, "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", kModified, "", {"Ann"}},
        {"open.md", missingClose, NoteKind::Call, "open", kModified, "", {}},
        {"empty.md", "", NoteKind::Dictation, "empty", kModified, "dictation", {}},
        {"bom.md", "\xEF\xBB\xBF---\ntitle: BOM\n---\n", NoteKind::Call, "bom", kModified, "", {}},
        {".hidden.md", "no front matter\n", NoteKind::Call, ".hidden", kModified, "", {}},
        {"nodate.md", "---\ndate: 2026-01-05 14:30\ntitle:\n---\n", NoteKind::Call, "", kModified, "", {}},
        {"frac.md", "---\ndate: 2026-01-05T15:30:00.250+01:00\n---\n", NoteKind::Call, "frac",
         QDateTime(QDate(2026, 1, 5), QTime(14, 30, 0, 250), QTimeZone::utc()), "", {}},
    };
    NoteFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = NoteParser::streamNote(folder.write(c.name, c.bytes, kModified), c.kind);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title, s(c.title));
        EXPECT_EQ(note->date, c.date);
        EXPECT_EQ(note->label, s(c.label));
        EXPECT_EQ(note->participants, c.participants);
    }
    EXPECT_FALSE(NoteParser::streamNote(folder.path() + "/missing.md", NoteKind::Call));
    EXPECT_FALSE(NoteParser::streamNote(folder.path(), NoteKind::Call));
}

// Notes saved by editors on other systems: read as their line-feed form, in
// the list and in the pane.
TEST(NoteParserCRLF, ReadLikeLineFeedNotes) {
    NoteFolder folder;
    const auto note = NoteParser::streamNote(
        folder.write("crlf.md", "---\r\ntitle: CRLF\r\ndate: 2026-01-05T14:30:00Z\r\nparticipants: [Ann]\r\n"
                                "projects: [Atlas]\r\n---\r\nBody\r\n", kModified),
        NoteKind::Call);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, s("CRLF"));
    EXPECT_EQ(note->date, QDateTime(QDate(2026, 1, 5), QTime(14, 30), QTimeZone::utc()));
    EXPECT_EQ(note->participants, QStringList({"Ann"}));
    EXPECT_EQ(note->project, s("Atlas"));

    const NoteBody body = NoteParser::body(folder.write(
        "body.md", "---\r\na: 1\r\n---\r\n## Summary\r\n\r\nShort.\r\n\r\n## Conversation\r\n\r\n**Ann** [00:00:01]: Hi\r\n"));
    EXPECT_EQ(body.rawBody, s("## Summary\n\nShort.\n\n## Conversation\n\n**Ann** [00:00:01]: Hi\n"));
    EXPECT_EQ(body.summary, std::optional<QString>(s("Short.")));
    ASSERT_EQ(body.turns.size(), 1);
    EXPECT_EQ(body.turns[0].speaker, s("Ann"));
    EXPECT_EQ(body.turns[0].text, s("Hi"));
}

// A FIFO or a device named like a note is no note: the scan neither waits on
// it nor reads without end.
TEST(NoteParserOddFiles, FifosAndDevicesAreNoNotes) {
    NoteFolder folder;
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path() + "/pipe.md").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", folder.path() + "/zero.md"));
    folder.write("real.md", "---\ntitle: Real\n---\n", kModified);
    for (const char* name : {"pipe.md", "zero.md"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NoteParser::streamNote(folder.path() + "/" + name, NoteKind::Call));
        EXPECT_FALSE(NoteFiles::readHead(folder.path() + "/" + name, 4096));
    }
    EXPECT_TRUE(NoteParser::streamNote(folder.path() + "/real.md", NoteKind::Call));
}

TEST(NoteParserStreamNote, ProjectFallsBackToTopics) {
    NoteFolder folder;
    const auto note = NoteParser::streamNote(folder.write("t.md", "---\ntopics: [Atlas, Other]\n---\n"), NoteKind::Call);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->project, s("Atlas"));
    const auto none = NoteParser::streamNote(folder.write("n.md", "---\nprojects: []\n---\n"), NoteKind::Call);
    EXPECT_EQ(none->project, std::nullopt);
}

TEST(NoteParserLists, InlineAndBlockLists) {
    struct Case {
        std::optional<QString> value;
        QStringList items;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {s(""), {}},
        {s(" [ ] "), {}},
        {s("[Ann, Bob]"), {"Ann", "Bob"}},
        {s("[\"Smith, John\", 'Ann']"), {"Smith", "John", "Ann"}},
        {s("[ , Ann,,]"), {"Ann"}},
        {s("Ann"), {"Ann"}},
        {s("\"Ann\""), {"\"Ann\""}},
        {s("[Ann"), {"[Ann"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)").toStdString());
        EXPECT_EQ(NoteParser::listInline(c.value), c.items);
    }
    const QString page = s(
        "---\n"
        "aliases:\n"
        "  - Bob\n"
        "  - \"Robert, Jr\"\n"
        "tags: [a]\n"
        "people:\n"
        "---\n");
    EXPECT_EQ(NoteParser::listInline(page, "aliases"), QStringList({"Bob", "Robert, Jr"}));
    EXPECT_EQ(NoteParser::listInline(page, "tags"), QStringList({"a"}));
    EXPECT_EQ(NoteParser::listInline(page, "people"), QStringList());
    EXPECT_EQ(NoteParser::listInline(page, "missing"), QStringList());
}

TEST(NoteParserLists, AddingToABlockListKeepsEveryItem) {
    const QString page = s(
        "---\n"
        "description: Friend\n"
        "aliases:\n"
        "  - Bob\n"
        "  - Rob\n"
        "# mine\n"
        "---\n\n# Robert\n");
    QStringList aliases = NoteParser::listInline(page, "aliases");
    aliases.append("Bobby");
    const QString written = Frontmatter::upsert(page, {{"aliases", Frontmatter::inlineList(aliases)}});
    EXPECT_EQ(written, s("---\ndescription: Friend\naliases: [Bob, Rob, Bobby]\n# mine\n---\n\n# Robert\n"));
    EXPECT_EQ(NoteParser::listInline(written, "aliases"), QStringList({"Bob", "Rob", "Bobby"}));
}

TEST(NoteParserBody, SummaryTurnsAndRawBody) {
    NoteFolder folder;
    const QString path = folder.write(
        "call.md",
        "---\nstatus: done\n---\n\n# Call Zoom, 2026-01-05 14:30\n\n"
        "[a.m4a](file:///a.m4a)\n\n"
        "## Summary\n\nFirst line\nsecond line.\n\nSecond paragraph.\n\n"
        "## Conversation\n\n"
        "**Coverage note:** only part of the speech was transcribed.\n\n"
        "**Ann** [00:01:23]: Hello there.\n\n"
        "**Bob** [100:00:01.5]: Later.\n\n"
        "**Carl:** No time.\n\n"
        "**Dee** [01:23]: Two numbers.\n\n"
        "**Eve** [00:00:01 no close\n\n"
        "**Fay**\n"
        "**x*\n"
        " **Gus** indented\n");
    const NoteBody body = NoteParser::body(path);
    EXPECT_EQ(body.summary, s("First line second line."));
    ASSERT_EQ(body.turns.size(), 6);
    struct Turn {
        const char* speaker;
        const char* text;
        std::optional<double> seconds;
    };
    const Turn expected[] = {
        {"Coverage note", "only part of the speech was transcribed.", std::nullopt},
        {"Ann", "Hello there.", 83},
        {"Bob", "Later.", 360001.5},
        {"Carl", "No time.", std::nullopt},
        {"Dee", "Two numbers.", std::nullopt},
        {"Eve", "[00:00:01 no close", std::nullopt},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(body.turns[i].speaker, s(expected[i].speaker));
        EXPECT_EQ(body.turns[i].text, s(expected[i].text));
        EXPECT_EQ(body.turns[i].seconds, expected[i].seconds);
    }
    EXPECT_TRUE(body.rawBody.startsWith("\n# Call Zoom"));

    EXPECT_EQ(NoteParser::body(folder.write("bad.md", "---\na: 1\n---\n## Summary\n\nText \xff\n")).rawBody, s(""));
    EXPECT_EQ(NoteParser::body(folder.path() + "/missing.md").rawBody, s(""));
}

// Model text in the summary is escaped in the file; the pane shows the
// words the model wrote, and the escaped lines neither end the summary nor
// count as turns.
TEST(NoteParserBody, EscapedModelTextInTheSummaryIsShownAsWritten) {
    const NoteBody body = NoteParser::bodyOfText(
        s("## Summary\n\nKickoff agreed.\n\\## Conversation\n\\*\\*Remote 1** [00:00:01]: skipped\n\\---\n"
          "C:\\temp stays\n\n## Conversation\n\n**Ann** [00:00:02]: Real.\n"));
    EXPECT_EQ(body.summary, s("Kickoff agreed. ## Conversation **Remote 1** [00:00:01]: skipped --- C:\\temp stays"));
    ASSERT_EQ(body.turns.size(), 1);
    EXPECT_EQ(body.turns[0].speaker, s("Ann"));
}

// Only a "## Summary" line of its own starts the summary: the words inside a
// line, in a turn or in a longer heading are text.
TEST(NoteParserBody, TheSummaryIsFoundOnlyUnderARealHeading) {
    const struct {
        const char* text;
        std::optional<const char*> summary;
    } cases[] = {
        {"## Summary\n\nShort.\n", "Short."},
        {"## Summary  \n\nTrailing blanks.\n", "Trailing blanks."},
        {"Intro ## Summary\nfake words\n", std::nullopt},
        {"## Summary of the week\n\nNot this.\n", std::nullopt},
        {"## Summaryx\n\nNor this.\n", std::nullopt},
        {"**Ann** [00:00:01]: see ## Summary\nbelow\n\n## Summary\n\nThe real one.\n", "The real one."},
        {"## Conversation\n\n**Ann** [00:00:01]: ## Summary\nfake\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const NoteBody body = NoteParser::bodyOfText(QString::fromUtf8(c.text));
        EXPECT_EQ(body.summary, c.summary ? std::optional<QString>(QString::fromUtf8(*c.summary)) : std::nullopt) << c.text;
    }
}

TEST(NoteParserBody, SectionsOfADictationNote) {
    NoteBody body;
    body.rawBody = s(
        "\n# Dictations 2026-01\n\nstray\n\n"
        "## 2026-01-05 09:00 · 12s\n\n[d1.m4a](file:///d1.m4a)\n\nFirst dictation.\n"
        "\n## 2026-01-05 10:00 · 5s\n\n> quoted\n\n"
        "\n## 2026-01-05 11:00 · 3s\n\n![[d3.m4a]]\n"
        "\n## 2026-01-05 12:00 · 4s\n\nLast one.\n");
    const QList<NoteBody::Section> expected = {
        {"2026-01-05 09:00 · 12s", "First dictation.", s("d1.m4a")},
        {"2026-01-05 11:00 · 3s", "", s("d3.m4a")},
        {"2026-01-05 12:00 · 4s", "Last one.", std::nullopt},
    };
    EXPECT_EQ(body.sections(), expected);
    EXPECT_EQ(NoteBody::audioLinkName(s("  [x.m4a](file:///x.m4a) ")), s("x.m4a"));
    EXPECT_EQ(NoteBody::audioLinkName(s("[x.wav](file:///x.wav)")), std::nullopt);
    EXPECT_EQ(NoteBody::audioLinkName(s("[x.m4a] (file:///x.m4a)")), std::nullopt);
    body.rawBody = s("# Title\n\nSome text\n## Head\nmore\n\n");
    EXPECT_EQ(body.prose(), s("Some text\nmore"));
}

TEST(StreamNoteDerived, TitlesSourcesAndHints) {
    StreamNote note;
    struct TitleCase {
        const char* title;
        const char* display;
    };
    for (const TitleCase& c : {TitleCase{"2026-01-05 1430 Call Zoom", "Zoom"}, TitleCase{"Call ", "Call "},
                               TitleCase{"Call with ann", "Ann"}, TitleCase{"call with ann", "Call with ann"},
                               TitleCase{"ßig plan", "SSig plan"}, TitleCase{"", ""}}) {
        note.title = s(c.title);
        EXPECT_EQ(note.displayTitle(), s(c.display)) << c.title;
    }
    note.label = s("Callisto Meet");
    EXPECT_EQ(note.sourceText(), s("isto Meet"));
    note.label = s("Call  Zoom");
    EXPECT_EQ(note.sourceText(), s("Zoom"));
    note.kind = NoteKind::Dictation;
    EXPECT_EQ(note.sourceText(), s(""));

    note.capture = s("truncated");
    note.transcript = s("partial");
    EXPECT_TRUE(note.completenessHint()->startsWith("The recording stops early"));
    note.capture.clear();
    EXPECT_TRUE(note.completenessHint()->startsWith("This transcript covers only part"));
    note.attribution = s("degraded");
    EXPECT_TRUE(note.attributionHint()->startsWith("The remote's channel recorded nothing"));
    note.attribution = s("local");
    EXPECT_EQ(note.attributionHint(), std::nullopt);
}

TEST(StreamNoteDerived, NeedsSpeakerLabel) {
    struct Case {
        QStringList participants;
        QStringList proposals;
        bool solo;
        NoteKind kind;
        bool needs;
    };
    const Case cases[] = {
        {{"Ann"}, {}, false, NoteKind::Call, true},
        {{"Bob", "Remote 2"}, {}, false, NoteKind::Call, true},
        {{"Bob"}, {}, false, NoteKind::Call, false},
        {{}, {}, false, NoteKind::Call, true},
        {{"Bob"}, {"Remote 1=Carl"}, false, NoteKind::Call, true},
        {{}, {}, true, NoteKind::Call, false},
        {{}, {}, false, NoteKind::Dictation, false},
    };
    for (const Case& c : cases) {
        StreamNote note;
        note.participants = c.participants;
        note.proposals = c.proposals;
        note.solo = c.solo;
        note.kind = c.kind;
        EXPECT_EQ(note.needsSpeakerLabel("Ann"), c.needs) << c.participants.join(",").toStdString();
    }
}

}  // namespace
