#include "Frontmatter.h"
#include "Log.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using Frontmatter::Field;
using Fields = QList<Field>;


TEST(FrontmatterParse, BlocksAndBodies) {
    struct Case {
        const char* text;
        bool hasBlock;
        Fields fields;
        const char* body;
    };
    const Case cases[] = {
        {"---\ntitle: Hi\n---\nBody\n", true, {{"title", "Hi"}}, "Body\n"},
        // Opening straight into closing: the search starts after the opening line.
        {"---\n---\nBody\n", false, {}, ""},
        {"---\n\n---\nBody", true, {}, "Body"},
        // No closing line: a later horizontal rule closes the block.
        {"---\na: 1\nnot a field\n\n---\nrest", true, {{"a", "1"}}, "rest"},
        // Only a line of four hyphens: the fourth hyphen starts the body.
        {"---\na: 1\n----\nrest", true, {{"a", "1"}}, "-\nrest"},
        {"---\na: 1\n---", true, {{"a", "1"}}, ""},
        {"---\r\na: 1\r\n---\r\nrest", false, {}, ""},
        {"\n---\na: 1\n---\n", false, {}, ""},
        {"---\na: 1\n", false, {}, ""},
        {"", false, {}, ""},
        {"---\ndate: 2026-01-05T14:30:00Z\nempty:\n:novalue\n  - item\n# comment\nk\t:\t v \n---\n", true,
         {{"date", "2026-01-05T14:30:00Z"}, {"empty", ""}, {"k", "v"}}, ""},
        {"---\nstatus: a\nstatus: b\n---\n", true, {{"status", "a"}, {"status", "b"}}, ""},
        // A CRLF pair ends no line, so it neither splits fields nor closes the block.
        {"---\nstatus: a\r\nlabel: b\n---\n", true, {{"status", "a\r\nlabel: b"}}, ""},
        {"---\na: 1\r\n---\nbody", false, {}, ""},
        {"---\na: 1\r\n---\nb: 2\n---\nbody", true, {{"a", "1\r\n---"}, {"b", "2"}}, "body"},
    };
    for (const Case& c : cases) {
        const QString text = s(c.text);
        SCOPED_TRACE(c.text);
        const auto block = Frontmatter::parse(text);
        ASSERT_EQ(block.has_value(), c.hasBlock);
        if (!block) continue;
        EXPECT_EQ(block->fields, c.fields);
        EXPECT_EQ(text.mid(block->bodyStart), s(c.body));
    }
    // A byte-order mark kept in the text (the UTF-8 decoder drops a leading one).
    EXPECT_FALSE(Frontmatter::parse(QChar(0xFEFF) + s("---\na: 1\n---\n")));
}

TEST(FrontmatterParse, ValueTakesFirstOccurrence) {
    const QString text = s("---\nstatus: a\nstatus: b\nwhen: 10:30:00\n---\n");
    EXPECT_EQ(Frontmatter::value(text, "status"), s("a"));
    EXPECT_EQ(Frontmatter::value(text, "when"), s("10:30:00"));
    EXPECT_EQ(Frontmatter::value(text, "missing"), std::nullopt);
    EXPECT_EQ(Frontmatter::value(s("no block"), "status"), std::nullopt);
}

TEST(FrontmatterUpsert, ReplacesInPlaceAppendsAndCreates) {
    struct Case {
        const char* text;
        QList<Frontmatter::Update> updates;
        const char* expected;
    };
    const Case cases[] = {
        {"---\nstatus: a\ntitle: T\n---\nB", {{"status", "b"}}, "---\nstatus: b\ntitle: T\n---\nB"},
        {"---\ntitle: T\n---\nB", {{"status", "b"}}, "---\ntitle: T\nstatus: b\n---\nB"},
        {"---\nstatus: a\nstatus: b\n---\n", {{"status", "c"}}, "---\nstatus: c\nstatus: b\n---\n"},
        {"---\nstatus:a\n---\n", {{"status", "x"}, {"status", "y"}}, "---\nstatus: y\n---\n"},
        {"Body\n", {{"status", "new"}}, "---\nstatus: new\n---\n\nBody\n"},
        {"Body\n", {}, "---\n\n---\n\nBody\n"},
        {"---\n\n---\n", {{"tags", "[a]"}}, "---\ntags: [a]\n---\n"},
        {"---\na: 1\n---", {{"status", "s"}}, "---\na: 1\nstatus: s\n---\n"},
        // Lines the writer does not manage stay where they are.
        {"---\n# mine\nstatus: a\n\nfoo bar\n---\n", {{"status", "b"}}, "---\n# mine\nstatus: b\n\nfoo bar\n---\n"},
        // A rewritten field takes the lines written under it along.
        {"---\naliases:\n  - Bob\n  - Rob\n\n  - Bobby\ntitle: T\n---\n", {{"aliases", "[Bob, Rob, Bobby]"}},
         "---\naliases: [Bob, Rob, Bobby]\ntitle: T\n---\n"},
        {"---\ntags:\n- a\n- b\n\n# kept\n---\n", {{"tags", "[a, b]"}}, "---\ntags: [a, b]\n\n# kept\n---\n"},
        {"---\ndescription: >\n  long\n  text\nstatus: a\n---\n", {{"description", "short"}},
         "---\ndescription: short\nstatus: a\n---\n"},
        // A tab-indented line with a colon is a field of its own, not a continuation.
        {"---\ntags:\n\t- a\n\tlabel: x\n---\n", {{"tags", "[a]"}}, "---\ntags: [a]\n\tlabel: x\n---\n"},
        // Values are single lines: nothing can start a field of its own.
        {"---\n---\n", {{"label", "Call\nstatus: done\r\n\tx"}}, "---\nlabel: Call status: done x\n---\n\n---\n---\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Frontmatter::upsert(s(c.text), c.updates), s(c.expected));
    }
}

TEST(FrontmatterUpsert, RefusesToPrependToAnUnreadableBlock) {
    static QStringList logged;
    logged.clear();
    Log::setSink([](const QString& line) { logged.append(line); });
    for (const QString& text : {s("---\r\nstatus: a\r\n---\r\nBody\r\n"), QChar(0xFEFF) + s("---\nstatus: a\n---\n")}) {
        SCOPED_TRACE(text.toStdString());
        try {
            Frontmatter::upsert(text, {{"status", "b"}});
            ADD_FAILURE() << "upsert went ahead";
        } catch (const Frontmatter::UnreadableBlockError& error) {
            EXPECT_EQ(error.code(), 11);
        }
        // Nothing to remove from a block that cannot be read.
        EXPECT_EQ(Frontmatter::remove(text, {"status"}), text);
    }
    Log::setSink(nullptr);
    EXPECT_EQ(logged.size(), 2);
}

TEST(FrontmatterUpsert, UnmanagedKeysFailBeforeAnyWork) {
    for (const char* key : {"title", "date", "Status", "audio"}) {
        for (const char* text : {"---\nstatus: a\n---\n", "no block"}) {
            try {
                Frontmatter::upsert(s(text), {{"status", "b"}, {key, "x"}});
                ADD_FAILURE() << key;
            } catch (const Frontmatter::UnmanagedKeyError& error) {
                EXPECT_EQ(error.code(), 10);
                EXPECT_EQ(error.sentence(), s("refusing to touch unmanaged frontmatter key: ") + s(key));
            }
        }
        EXPECT_THROW(Frontmatter::remove(s("---\na: 1\n---\n"), {"status", key}), Frontmatter::UnmanagedKeyError);
    }
    EXPECT_EQ(Frontmatter::managedKeys().size(), 20);
}

TEST(FrontmatterRemove, DropsEveryOccurrenceWithItsLines) {
    struct Case {
        const char* text;
        QStringList keys;
        const char* expected;
    };
    const Case cases[] = {
        {"---\nstatus: a\ntitle: T\nstatus: b\n---\nB", {"status"}, "---\ntitle: T\n---\nB"},
        {"---\nstatus: a\n---\nB", {"status"}, "---\n\n---\nB"},
        {"---\ntitle: T\n---", {"status"}, "---\ntitle: T\n---\n"},
        {"---\n# c\naliases:\n  - A\n\nx: 1\n---\n", {"aliases"}, "---\n# c\n\nx: 1\n---\n"},
        {"no block\n", {"status"}, "no block\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Frontmatter::remove(s(c.text), c.keys), s(c.expected));
    }
}

TEST(FrontmatterRoundTrip, UpsertThenRemoveLeavesTheOwnersBlockAlone) {
    const QString note = s(
        "---\n"
        "title: \"Budget review\"\n"
        "date:2026-01-05T14:30:00Z\n"
        "# written by hand\n"
        "aliases:\n"
        "  - Bob\n"
        "  - \"Robert, Jr\"\n"
        "\n"
        "tags:\n"
        "- work\n"
        "custom_thing:   spaced   \n"
        "  nested: value\n"
        "---\n"
        "\n# Body\n");
    for (const char* key : {"status", "cloud_cost_usd", "event"}) {
        const QString added = Frontmatter::upsert(note, {{key, "0.0123"}});
        EXPECT_EQ(Frontmatter::value(added, key), s("0.0123"));
        EXPECT_EQ(Frontmatter::remove(added, {key}), note);
    }
    EXPECT_EQ(Frontmatter::blockList(note, "aliases"), QStringList({"Bob", "Robert, Jr"}));
    EXPECT_EQ(Frontmatter::blockList(note, "tags"), QStringList({"work"}));
    EXPECT_EQ(Frontmatter::blockList(note, "title"), std::nullopt);
    EXPECT_EQ(Frontmatter::blockList(note, "custom_thing"), std::nullopt);
}

TEST(FrontmatterLists, InlineListItemsCannotBreakTheList) {
    EXPECT_EQ(Frontmatter::inlineList({}), s("[]"));
    EXPECT_EQ(Frontmatter::inlineList({"Ann", "Bob"}), s("[Ann, Bob]"));
    EXPECT_EQ(Frontmatter::inlineList({"Smith, John", "a]b", " ", ",", "x\ny"}), s("[Smith John, a b, x y]"));
}

// A single-line value keeps no control that would reorder how it shows.
TEST(FrontmatterLists, SingleLinesDropDirectionControls) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"Invoice \u202Egpj.exe", u"Invoice gpj.exe"},
        {u"\u202Aa\u202Bb\u202Cc\u202Dd", u"abcd"},
        {u"\u2066x\u2067y\u2068z\u2069", u"xyz"},
        {u"line\u202E\nbreak", u"line break"},
        {u"\u05E9\u05DC\u05D5\u05DD \u200F", u"\u05E9\u05DC\u05D5\u05DD "},
        {u"a\u200Eb\u200Fc\u061Cd", u"abcd"},
        {u"\u200F\nline\u061C\u2029break", u" line break"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Frontmatter::singleLine(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
    EXPECT_EQ(Frontmatter::inlineList({QString::fromUtf16(u"\u202EAnna"), QString::fromUtf16(u"\u2066")}), s("[Anna]"));
}

}  // namespace
