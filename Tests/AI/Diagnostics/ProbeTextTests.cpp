#include "ProbeText.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ProbeText, FieldsAndNames) {
    const struct {
        QString got;
        QString want;
    } cases[] = {
        {ProbeText::format("%.1f", ProbeText::dbfs(0, false)), s("-inf")},
        {ProbeText::format("%.1f", ProbeText::dbfs(0, true)), s("-180.0")},
        {ProbeText::format("%.1f", ProbeText::dbfs(1, false)), s("0.0")},
        {ProbeText::format("%s=%d", "ü", 3), s("ü=3")},
        {QString::number(ProbeText::milliseconds(1020)), s("63")},
        {QString::number(ProbeText::milliseconds(-1000)), s("-62")},
        {QString::number(ProbeText::milliseconds(-10)), s("0")},
        {ProbeText::format("%+.0fms", -1020 / 16.0), s("-64ms")},
        {ProbeText::recordingName(s("/a/b/call.m4a")), s("call.m4a")},
        {ProbeText::noteName(s("/a/b/2026-01-02 Call.v2.md")), s("2026-01-02 Call.v2")},
        {ProbeText::failedOn(s("LEAK-PROBE"), s("c.m4a"), s("whisper"), s("sys"), s("HTTP 500")),
         s("LEAK-PROBE c.m4a: whisper failed on sys: HTTP 500")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ProbeText, HeadsCutBetweenCharactersAsSeen) {
    const QString flag = s("🇩🇪");          // two code points, four UTF-16 units
    const QString accent = s("e\u0301");    // e and a combining acute accent
    const struct {
        QString text;
        qsizetype count;
        QString head;
    } cases[] = {
        {s("abc"), 2, s("ab")},
        {s("abc"), 5, s("abc")},
        {s("abc"), 0, s("")},
        {s("a") + flag + s("b"), 2, s("a") + flag},
        {accent + accent + s("x"), 1, accent},
        {QString(), 3, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(ProbeText::head(c.text, c.count), c.head) << c.text.toStdString();
}

}  // namespace
