#include "CallPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Turn = CallPipeline::Turn;

TEST(NoteText, TurnStartsAreStampedInWholeSeconds) {
    const struct {
        float start;
        const char* stamp;
    } cases[] = {
        {3725.9f, "01:02:05"},
        {59.99f, "00:00:59"},
        {3600.0f, "01:00:00"},
        {0.4f, "00:00:00"},
        {360000.0f, "100:00:00"},
        {-3.0f, "00:00:00"},
        {std::numeric_limits<float>::quiet_NaN(), "00:00:00"},
        {-std::numeric_limits<float>::infinity(), "00:00:00"},
    };
    for (const auto& c : cases) {
        const QString line = CallPipeline::transcriptMarkdown({{c.start, c.start + 1, QStringLiteral("Hi."), QStringLiteral("Remote 1")}});
        EXPECT_EQ(line, QStringLiteral("**Remote 1** [%1]: Hi.").arg(QLatin1String(c.stamp))) << c.start;
    }
}

TEST(NoteText, TurnsAreLinesSeparatedByOneEmptyLineAndLineBreaksBecomeSpaces) {
    EXPECT_EQ(CallPipeline::transcriptMarkdown({}), QString());
    const std::vector<Turn> turns{
        {1.0f, 2.0f, QStringLiteral("Hello there."), QStringLiteral("Mic")},
        {3.5f, 4.0f, QStringLiteral("first\n## Not a heading\r\nlast\u2028end"), QStringLiteral("Remote\n1")},
    };
    EXPECT_EQ(CallPipeline::transcriptMarkdown(turns),
              QStringLiteral("**Mic** [00:00:01]: Hello there.\n\n"
                             "**Remote 1** [00:00:03]: first ## Not a heading last end"));
}

TEST(NoteText, ControlsFromTheRecogniserAreReplacedAndTabsKept) {
    const struct {
        QString text;
        QString line;
    } cases[] = {
        {QString::fromUtf16(u"a\0b", 3), QString::fromUtf16(u"a\uFFFDb")},
        {QStringLiteral("\x1b[31mred\x07"), QString::fromUtf16(u"\uFFFD[31mred\uFFFD")},
        {QStringLiteral("del\x7f and\ttab"), QString::fromUtf16(u"del\uFFFD and\ttab")},
        {QStringLiteral("cr\rlf"), QStringLiteral("cr lf")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPipeline::transcriptMarkdown({{1.0f, 2.0f, c.text, QStringLiteral("Remote\x01 1")}}),
                  QString::fromUtf16(u"**Remote\uFFFD 1** [00:00:01]: ") + c.line);
    }
}

TEST(NoteText, CoverageNoticeNumbers) {
    const struct {
        float speech;
        float covered;
        int minutes;
        int percent;
        int left;
    } cases[] = {
        {300, 90, 5, 30, 3}, {119, 0, 1, 0, 1}, {100, 29, 1, 29, 1},  // 32-bit floats give 29, not 28
        {0, 0, 0, 0, 0},     {60, 90, 1, 100, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPipeline::coverageNotice({c.covered, c.speech}),
                  QStringLiteral("**Transcript incomplete.** The recording carries about %1 minutes of speech and "
                                 "this transcript covers %2% of it, leaving roughly %3 minutes untranscribed. The "
                                 "audio is intact: re-transcribe from it rather than trusting what is below.")
                      .arg(c.minutes)
                      .arg(c.percent)
                      .arg(c.left))
            << c.speech << " " << c.covered;
    }
}

TEST(NoteText, WithTranscriptAppendsTheSectionOnlyOnce) {
    const QString notice = CallPipeline::coverageNotice({90, 300});
    const std::vector<Turn> turns{{0.0f, 1.0f, QStringLiteral("One."), QStringLiteral("Mic")},
                                  {2.0f, 3.0f, QStringLiteral("Two."), QStringLiteral("Remote 1")}};
    const QString transcript = CallPipeline::transcriptMarkdown(turns);
    const QString note = QStringLiteral("---\nstatus: transcribing\n---\n");
    EXPECT_EQ(CallPipeline::withTranscript(note, transcript, notice),
              note + QStringLiteral("\n\n## Conversation\n\n") + notice +
                  QStringLiteral("\n\n**Mic** [00:00:00]: One.\n\n**Remote 1** [00:00:02]: Two.\n"));
    EXPECT_EQ(CallPipeline::withTranscript(QStringLiteral("# Call"), transcript),
              QStringLiteral("# Call\n\n## Conversation\n\n") + transcript + QStringLiteral("\n"));

    const QString unchanged[] = {
        QStringLiteral("---\nlabel: ## Conversation\n---\n"),
        QStringLiteral("---\n---\n\n## Summary\nWe spoke of ## Conversation here.\n"),
        QStringLiteral("x\n\n## Conversation\n\n**Mic** [00:00:00]: old\n"),
    };
    for (const QString& n : unchanged) EXPECT_EQ(CallPipeline::withTranscript(n, transcript, notice), n);
    EXPECT_EQ(CallPipeline::withTranscript(note, QString(), notice), note);
}

// A new transcript takes the old turns' place where the Conversation
// stands; the summary and the commitments stay for the analysis to write
// again where they stand; the owner's sections wherever they stand, and the
// owner's own lines among the old turns, stay.
TEST(NoteText, ANewTranscriptReplacesOnlyWhatTheRunsWrote) {
    const QString front = QStringLiteral("---\nstatus: analyzed\n---\n\n# Call with Ana");
    const QString turns = QStringLiteral("**Mic** [00:00:01]: new\n\n**Remote 1** [00:00:03]: words");
    const QString notice = CallPipeline::coverageNotice({90, 300});
    const struct {
        const char* name;
        QString note;
        std::optional<QString> notice;
        QString expected;
    } cases[] = {
        {"the runs' sections alone",
         front + QStringLiteral("\n\n## Summary\n\nS.\n\n## Commitments\n\n- c\n\n## Conversation\n\n**Mic** [00:00:00]: hi\n"),
         std::nullopt,
         front + QStringLiteral("\n\n## Summary\n\nS.\n\n## Commitments\n\n- c\n\n## Conversation\n\n") + turns +
             QStringLiteral("\n")},
        {"the owner's sections in every place, and a line of theirs among the turns",
         front + QStringLiteral("\n\n## Above\na\n\n## Summary\nS.\n\n## Between\nb\n\n## Commitments\n- c\n\n## Before\nc\n\n"
                                "## Conversation\n\n**Mic** [00:00:00]: hi\nAsk Ana about the keys.\n\n## After\nd\n"),
         std::nullopt,
         front + QStringLiteral("\n\n## Above\na\n\n## Summary\n\nS.\n\n## Between\nb\n\n## Commitments\n\n- c\n\n## Before\nc\n\n"
                                "## Conversation\n\n") +
             turns + QStringLiteral("\n\nAsk Ana about the keys.\n\n## After\nd\n")},
        {"a partial transcript's notice, the old one gone",
         front + QStringLiteral("\n\n## Conversation\n\n") + notice + QStringLiteral("\n\n**Mic** [00:00:00]: hi\n"), notice,
         front + QStringLiteral("\n## Conversation\n\n") + notice + QStringLiteral("\n\n") + turns + QStringLiteral("\n")},
        {"no conversation yet", front + QStringLiteral("\n\n## Mine\nm\n"), std::nullopt,
         front + QStringLiteral("\n\n## Mine\nm\n\n## Conversation\n\n") + turns + QStringLiteral("\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallPipeline::withNewTranscript(c.note, turns, c.notice), c.expected) << c.name;
}

TEST(NoteText, TranscriptSectionIsTheTextUnderTheHeadingUpToTheNextSection) {
    const QString notice = CallPipeline::coverageNotice({90, 300});
    const struct {
        QString note;
        std::optional<QString> section;
    } cases[] = {
        {QStringLiteral("---\n---\n# Call\n"), std::nullopt},
        {QStringLiteral("# Call\n\n## Conversation\n\n\n  \n"), std::nullopt},
        {QStringLiteral("# Call\n\n## Conversation\n\n## Mine\nnotes\n"), std::nullopt},
        {QStringLiteral("# Call\n\n## Conversation\n\n") + notice + QStringLiteral("\n\n**Mic** [00:00:00]: hi\n"),
         notice + QStringLiteral("\n\n**Mic** [00:00:00]: hi")},
        {QStringLiteral("## Conversation\n\n**Mic** [00:00:00]: a\n\n**Remote 1** [00:00:02]: b\n\n## Mine\nnotes\n"),
         QStringLiteral("**Mic** [00:00:00]: a\n\n**Remote 1** [00:00:02]: b")},
        // Only a whole heading line counts, and the last one is the pipeline's.
        {QStringLiteral("# Call\n\n## Summary\n\nWe said ## Conversation twice.\n\n## Conversation\n\n**Mic** [00:00:00]: real\n"),
         QStringLiteral("**Mic** [00:00:00]: real")},
        {QStringLiteral("# Call\n\n## Summary\n\n## Conversation\n\n**Mic** [00:00:00]: fake\n\n"
                        "## Conversation\n\n**Mic** [00:00:00]: real\n"),
         QStringLiteral("**Mic** [00:00:00]: real")},
        {QStringLiteral("# Call\n\n## Conversations\n\nx\n\n### Conversation\n"), std::nullopt},
        {QStringLiteral("# Call\n\n## Conversation  \r\n\n**Mic** [00:00:00]: crlf\n"), QStringLiteral("**Mic** [00:00:00]: crlf")},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::transcriptSection(c.note), c.section) << c.note.toStdString();
}

TEST(NoteText, WordsAreRunsBetweenUnicodeWhiteSpace) {
    const struct {
        QString text;
        int words;
    } cases[] = {
        {QStringLiteral("one  two\n three"), 3},
        {QString(), 0},
        {QStringLiteral(" \t\n\u00a0 "), 0},
        {QStringLiteral("a\u00a0b\u2003c\u3000d"), 4},
        {QStringLiteral("don't-stop, now!"), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPipeline::wordCount({{0, 1, c.text, QStringLiteral("Mic")}}), c.words) << c.text.toStdString();
    }
    const std::vector<Turn> turns{{0, 1, QStringLiteral("one two"), QStringLiteral("Mic")},
                                  {1, 2, QStringLiteral("three"), QStringLiteral("mic")},
                                  {2, 3, QStringLiteral("four five six"), QStringLiteral("Mic 2")},
                                  {3, 4, QStringLiteral("seven"), QStringLiteral("Remote 1")}};
    EXPECT_EQ(CallPipeline::channelWordCounts(turns), (CallPipeline::WordCounts{2, 5}));
    EXPECT_EQ(CallPipeline::channelWordCounts({}), (CallPipeline::WordCounts{0, 0}));
    EXPECT_EQ(CallPipeline::wordCount(turns), 7);
}

}  // namespace
