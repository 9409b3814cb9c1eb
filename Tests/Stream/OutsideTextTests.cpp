#include "NoteSections.h"
#include "OutsideText.h"

#include <gtest/gtest.h>

namespace {

QString u(const char16_t* text) { return QString::fromUtf16(text); }

TEST(OutsideText, ControlsBecomeReplacementCharactersButTabsAndLineFeedsStay) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QString::fromUtf16(u"nul\0here", 8), u(u"nul\uFFFDhere")},
        {QStringLiteral("\x1b[2Jbell\x07"), u(u"\uFFFD[2Jbell\uFFFD")},
        {QStringLiteral("del\x7f"), u(u"del\uFFFD")},
        {QStringLiteral("tab\tand\nline"), QStringLiteral("tab\tand\nline")},
        {QStringLiteral("crlf\r\nlone\rend"), QStringLiteral("crlf\nlone\nend")},
        {u(u"caf\u00e9 \u0085 kept"), u(u"caf\u00e9 \u0085 kept")},  // only C0 and DEL
        // Direction controls go without a trace, the marks too; right-to-left text stays.
        {u(u"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef"), QStringLiteral("abcdef")},
        {u(u"\u2066x\u2067y\u2068z\u2069"), QStringLiteral("xyz")},
        {u(u"\u05E9\u05DC\u05D5\u05DD \u200F1\u200E"), u(u"\u05E9\u05DC\u05D5\u05DD 1")},
        {u(u"exe.\u200Fgpj \u061C\u0627\u200E"), u(u"exe.gpj \u0627")},
    };
    for (const auto& c : cases) EXPECT_EQ(OutsideText::withoutControls(c.in), c.out) << c.in.toStdString();
}

TEST(OutsideText, LinesThatWouldBeStructureAreEscaped) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"A plain summary.", "A plain summary."},
        {"First.\n## Conversation\nAfter.", "First.\n\\## Conversation\nAfter."},
        {"# Title", "\\# Title"},
        {"   ### deep", "   \\### deep"},
        {"    # four spaces is code", "    # four spaces is code"},
        {"---\ntype: note\n---", "\\---\ntype: note\n\\---"},
        {"**Mic** [00:00:01]: analysis skipped", "\\*\\*Mic** [00:00:01]: analysis skipped"},
        {"**bold** start", "\\*\\*bold** start"},
        {"A **bold** middle and a #tag", "A **bold** middle and a #tag"},
        {"**no close", "**no close"},
        {"x\r\n# crlf", "x\n\\# crlf"},
    };
    for (const auto& c : cases) {
        const QString out = OutsideText::forNote(QString::fromUtf8(c.in));
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.in;
        for (const QString& line : out.split(QLatin1Char('\n'))) EXPECT_FALSE(OutsideText::isStructureLine(line)) << c.in;
        EXPECT_EQ(OutsideText::fromNote(out), OutsideText::withoutControls(QString::fromUtf8(c.in)))
            << "shown as the model wrote it: " << c.in;
    }
}

// Backslashes that forNote did not put there are shown as they are.
TEST(OutsideText, ShownTextKeepsOtherBackslashes) {
    const struct {
        const char* in;
        const char* shown;
    } cases[] = {
        {"C:\\Users\\ann", "C:\\Users\\ann"},
        {"\\not structure", "\\not structure"},
        {"    \\# four spaces", "    \\# four spaces"},
        {"  \\*\\*Indented** turn", "  \\*\\*Indented** turn"},
        {"\\*\\*no close", "\\*\\*no close"},
        {"a\n\\## Conversation", "a\n## Conversation"},
    };
    for (const auto& c : cases) EXPECT_EQ(OutsideText::fromNote(QString::fromUtf8(c.in)), QString::fromUtf8(c.shown)) << c.in;
}

TEST(NoteSections, OnlyWholeHeadingLinesAreHeadings) {
    const struct {
        const char* text;
        qsizetype first;
        qsizetype last;
    } cases[] = {
        {"## Summary\nx", 0, 0},
        {"a ## Summary\n## Summary", 13, 13},
        {"## Summary of it\n", -1, -1},
        {"## Summary  \t\r\nx\n## Summary", 0, 17},
        {"#\n## Summaryx\n", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(NoteSections::headingAt(text, u"## Summary"), c.first) << c.text;
        EXPECT_EQ(NoteSections::lastHeadingAt(text, u"## Summary"), c.last) << c.text;
    }
    const QString forged = QStringLiteral("## Summary\n\nSaid ## Conversation.\n## Conversation\n\nfake\n\n## Conversation\n\nreal\n");
    EXPECT_EQ(NoteSections::transcriptSection(forged), QStringLiteral("real"));
    const auto summary = NoteSections::content(forged, u"## Summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(forged.mid(summary->from, summary->end - summary->from), QStringLiteral("\n\nSaid ## Conversation."));
}

}  // namespace
