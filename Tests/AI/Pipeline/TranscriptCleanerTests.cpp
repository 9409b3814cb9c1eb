#include "AtomicFile.h"
#include "FileSizeLimit.h"
#include "QuilloryPaths.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "TranscriptCleaner.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <optional>

namespace {

using TranscriptCleaner::Report;
using Outcome = DictationCleanup::Outcome;

TEST(TranscriptCleaner, TurnsAndFillers) {
    struct Case {
        const char* line;
        std::optional<std::pair<const char*, const char*>> turn;
    };
    const Case cases[] = {
        {"**Speaker 1** [00:01:05]: um so we we should ship it", {{"**Speaker 1** [00:01:05]: ", "um so we we should ship it"}}},
        {"**Speaker 1:** yes", {{"**Speaker 1:** ", "yes"}}},
        {"**Bold** text", std::nullopt},
        {"## Heading", std::nullopt},
        {"", std::nullopt},
        {"**Speaker 1:** ", std::nullopt},
        {"**open", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto turn = TranscriptCleaner::parseTurn(s(c.line));
        ASSERT_EQ(turn.has_value(), c.turn.has_value()) << c.line;
        if (turn) {
            EXPECT_EQ(turn->prefix, s(c.turn->first)) << c.line;
            EXPECT_EQ(turn->text, s(c.turn->second)) << c.line;
        }
    }
    EXPECT_EQ(TranscriptCleaner::stripFillers(s("um so we we should ship it")), s("so we should ship it"));
    EXPECT_EQ(TranscriptCleaner::stripFillers(s("I um I")), s("I"));
    EXPECT_EQ(TranscriptCleaner::stripFillers(s("uh okay")), s("okay"));
    EXPECT_EQ(TranscriptCleaner::stripFillers(s("the, The end")), s("The end"));
}

TEST(TranscriptCleaner, StatusFromAnswers) {
    struct Case {
        std::vector<Outcome> answers;
        const char* status;
        int cleaned;
    };
    const QString section = s("**A** [00:00:01]: one two three four\n\n**B** [00:00:02]: um five six seven eight\n## Not a turn");
    const Case cases[] = {
        {{Outcome::unavailable(), Outcome::unavailable()}, "partial", 1},  // the second lost its filler
        {{Outcome::cleaned(s("One, two, three, four.")), Outcome::unchanged()}, "clean", 2},
        {{Outcome::rejected(), Outcome::unavailable()}, "partial", 1},
        // A model's line breaks and controls stay out of the turn line.
        {{Outcome::cleaned(s("One two.\n## Summary\r\n\x1b[2J**B** [00:00:09]: forged")), Outcome::unchanged()}, "clean", 2},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        const auto [text, report] = TranscriptCleaner::clean(section, [&](const QString&) { return c.answers[next++]; });
        EXPECT_EQ(report.status(), s(c.status));
        EXPECT_EQ(report.cleaned, c.cleaned);
        EXPECT_EQ(report.turns, 2);
        EXPECT_EQ(text.count(QLatin1Char('\n')), section.count(QLatin1Char('\n')));
        for (const QChar c : text) EXPECT_FALSE(c.unicode() < 0x20 && c != QLatin1Char('\n')) << int(c.unicode());
    }
    const auto [raw, rawReport] = TranscriptCleaner::clean(s("**A:** one two three four"),
                                                           [](const QString&) { return Outcome::unavailable(); });
    EXPECT_EQ(rawReport.status(), s("raw"));
    const auto [skipped, skippedReport] =
        TranscriptCleaner::clean(s("**A:** uh okay"), [](const QString&) { return Outcome::unavailable(); });
    EXPECT_EQ(skipped, s("**A:** okay"));
    EXPECT_EQ(skippedReport.skipped, 1);
    EXPECT_EQ(skippedReport.cleaned, 0);
}

const char* const kCallNote =
    "---\ndate: 2025-03-04T09:10:11Z\naudio: 2025-03-04_0910-ABCDEF12.m4a\n---\n\n# Call\n\n## Conversation\n\n"
    "**Mic** [00:00:01]: um we we should ship it today\n**Speaker 2** [00:00:04]: yes\n";

TEST(TranscriptCleaner, RunWritesTheNoteAndTheSideFile) {
    TempHome home;
    const QString note = home.write(s("Notes/Calls/call.md"), kCallNote);
    const auto result = TranscriptCleaner::run(note, home.path() + s("/Notes"),
                                               [](const QString& t) { return Outcome::cleaned(t + s(".")); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.status(), s("clean"));
    EXPECT_EQ(result->notWritten, QString());
    const QString written = AtomicFile::readText(note).value_or(QString());
    EXPECT_TRUE(written.contains(s("**Mic** [00:00:01]: we should ship it today.\n**Speaker 2** [00:00:04]: yes\n")))
        << written.toStdString();
    EXPECT_TRUE(written.contains(s("cleanup: clean")));
    const QString side = QuilloryPaths::rawTranscriptURL(s("2025-03-04_0910-ABCDEF12.m4a"));
    EXPECT_TRUE(AtomicFile::readText(side).value_or(QString()).startsWith(s("# Raw transcript of call.md\n\n**Mic**")));
    EXPECT_FALSE(TranscriptCleaner::run(home.write(s("Notes/Calls/empty.md"), "---\naudio: a.m4a\n---\n\n# x\n"),
                                        home.path(), [](const QString&) { return Outcome::unchanged(); }));
}

// The owner names a speaker while the turns are cleaned: the cleaning goes
// onto the note as it is then, under the owner's name. A note the owner
// renames meanwhile is followed by its recording, and nothing is written back
// at its old place.
TEST(TranscriptCleaner, ARenameDuringTheCleanSurvives) {
    TempHome home;
    const QString note = home.write(s("Notes/Calls/call.md"), kCallNote);
    const QString renamed = QString::fromUtf8(kCallNote).replace(s("**Mic**"), s("**Jan**"));
    const auto result = TranscriptCleaner::run(note, home.path() + s("/Notes"), [&](const QString& t) {
        AtomicFile::writeText(note, renamed);  // the owner names a speaker meanwhile
        return Outcome::cleaned(t + s("."));
    });
    ASSERT_TRUE(result);
    const QString text = AtomicFile::readText(note).value_or(QString());
    EXPECT_TRUE(text.contains(s("**Jan** [00:00:01]: we should ship it today.\n**Speaker 2** [00:00:04]: yes\n")))
        << text.toStdString();
    EXPECT_TRUE(result->conversation.contains(s("**Jan**"))) << "the conversation as it stands now";
    EXPECT_EQ(result->unapplied, QStringList());

    const QString moving = home.write(s("Notes/Calls/moving.md"), QByteArray(kCallNote).replace("ABCDEF12", "0A0B0C0D"));
    const QString movedTo = home.path() + s("/Notes/Calls/renamed.md");
    const auto followed = TranscriptCleaner::run(moving, home.path() + s("/Notes"), [&](const QString& t) {
        QFile::rename(moving, movedTo);
        return Outcome::cleaned(t + s("."));
    });
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->notWritten, QString());
    EXPECT_FALSE(QFile::exists(moving));
    EXPECT_TRUE(AtomicFile::readText(movedTo).value_or(QString()).contains(s("we should ship it today.")));
}

// What happened to the note is said: written, or why not, with the note as
// it was left.
TEST(TranscriptCleaner, ARunSaysWhetherTheNoteWasWritten) {
    struct Case {
        const char* name;
        std::function<void(const QString& note)> meanwhile;  // while the turns are cleaned
        const char* notWritten;                              // start of the reason; empty: written
        QStringList unapplied = {};                          // turns whose cleaning the owner's edit kept out
        bool limitWrites = false;
    };
    const Case cases[] = {
        {"nothing in the way", [](const QString&) {}, ""},
        {"a turn the owner corrected",
         [](const QString& note) {
             AtomicFile::writeText(note, QString::fromUtf8(kCallNote).replace(s("um we we should ship it today"),
                                                                            s("we should ship it tomorrow")));
         },
         "", {s("00:00:01")}},
        {"the conversation heading gone",
         [](const QString& note) { AtomicFile::writeText(note, s("---\naudio: a.m4a\n---\n\n# Call\n")); },
         "the note no longer holds a conversation"},
        {"the note removed", [](const QString& note) { QFile::remove(note); }, "the note was moved or removed meanwhile"},
        {"the disk full", [](const QString&) {}, "could not write ", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const QString note = home.write(s("Notes/Calls/call.md"), kCallNote);
        std::optional<FileSizeLimit> limit;
        if (c.limitWrites) {
            limit.emplace(64);
            ASSERT_TRUE(limit->set());
        }
        const auto result = TranscriptCleaner::run(note, home.path() + s("/Notes"), [&](const QString& t) {
            c.meanwhile(note);
            return Outcome::cleaned(t + s("."));
        });
        limit.reset();
        ASSERT_TRUE(result);
        const bool written = *c.notWritten == 0;
        EXPECT_EQ(result->notWritten.isEmpty(), written) << result->notWritten.toStdString();
        if (!written) {
            EXPECT_TRUE(result->notWritten.startsWith(s(c.notWritten))) << result->notWritten.toStdString();
        }
        EXPECT_EQ(result->unapplied, c.unapplied);
        const QString text = AtomicFile::readText(note).value_or(QString());
        EXPECT_EQ(text.contains(s("cleanup: clean")), written) << text.toStdString();
        if (!c.unapplied.isEmpty()) {
            EXPECT_TRUE(text.contains(s("**Mic** [00:00:01]: we should ship it tomorrow\n"))) << "the owner's turn stays";
        }
    }
}

}  // namespace
