#include "DictationPrepass.h"

#include <gtest/gtest.h>

using DictationPrepass::Document;

namespace {

// Removes the listed words (by index) and renders.
QString renderWithout(const QString& text, std::initializer_list<int> removed) {
    Document doc(text);
    for (int i : removed) doc.remove(i);
    return doc.render();
}

TEST(PrepassDocument, TokenisesWordsAndGapsThatJoinBackExactly) {
    struct Case {
        QString text;
        QStringList words;
    };
    const Case cases[] = {
        {"don't it’s e-mail snake_case COVID-19", {"don't", "it’s", "e-mail", "snake_case", "COVID-19"}},
        {"3.5", {"3", "5"}},
        {"rock- and roll", {"rock", "and", "roll"}},
        {"hi 👍 there!", {"hi", "there"}},
        {"  ", {}},
        {"", {}},
        {"cafe\u0301 ok", {"cafe\u0301", "ok"}},  // a combining accent stays in its word
    };
    for (const Case& c : cases) {
        const Document doc(c.text);
        EXPECT_EQ(doc.words, c.words) << c.text.toStdString();
        ASSERT_EQ(doc.gaps.size(), doc.words.size() + 1);
        QString joined;
        for (int i = 0; i < doc.count(); ++i) joined += doc.gaps[i] + doc.words[i];
        joined += doc.gaps.back();
        EXPECT_EQ(joined, c.text);
    }
    EXPECT_EQ(Document("rock-").gaps.back(), "-");
    EXPECT_EQ(Document("3.5").gaps[1], ".");
}

TEST(PrepassDocument, RendersRemovalsWithPunctuationAndCapitals) {
    struct Case {
        QString text;
        std::initializer_list<int> removed;
        QString expected;
    };
    const Case cases[] = {
        {"Um, so we go.", {0}, "So we go."},
        {"We, um, go", {1}, "We, go"},
        {"We um, go", {1}, "We go"},
        {"I said. Um, okay.", {2}, "I said. Okay."},
        {"Hello. um", {1}, "Hello."},
        {"um", {0}, ""},
        {"um uh", {0, 1}, ""},
        {"", {}, ""},
        {"   ", {}, "   "},
        {" hello ", {}, "hello "},
        {" , hello", {}, " , hello"},
        {"um, uh, so it goes", {0, 1}, "So it goes"},
        {"he said \"um\" twice", {2}, "he said \"twice"},  // quotes outrank everything; the earlier wins
        {"we. um, uh, go", {1, 2}, "we. Go"},             // ". " beats ", " across two removals
        {"one\num\ntwo", {1}, "one\nTwo"},  // a line break opens a sentence
        {"one um\ntwo", {1}, "one\ntwo"},
        {"um ßa", {0}, "ßa"},  // "ß" upper-cases to two letters: left alone
        {"um éa", {0}, "Éa"},
    };
    for (const Case& c : cases) EXPECT_EQ(renderWithout(c.text, c.removed), c.expected) << c.text.toStdString();
}

TEST(PrepassDocument, ReplacementPrintsInPlaceOfTheWord) {
    Document doc("i met anna");
    doc.replacement[2] = QStringLiteral("Anna");
    EXPECT_EQ(doc.render(), "i met Anna");
    EXPECT_EQ(doc.live(2), std::optional<QString>("Anna"));
    EXPECT_EQ(doc.live(3), std::nullopt);
    EXPECT_EQ(doc.live(-1), std::nullopt);
}

TEST(PrepassDocument, NeighboursGapsAndSentenceStarts) {
    Document doc("We went. Um, then, uh we left");
    // words: We went Um then uh we left
    EXPECT_TRUE(doc.isSentenceOpener(0));
    EXPECT_TRUE(doc.isSentenceOpener(2));
    EXPECT_FALSE(doc.isSentenceOpener(3));
    doc.remove(2);
    EXPECT_TRUE(doc.openedSentence[2]);
    EXPECT_TRUE(doc.isSentenceOpener(3));  // the ". " before the removed word now leads to "then"
    EXPECT_EQ(doc.effectiveGapBefore(3), ". ");
    EXPECT_EQ(doc.prevLive(3), 1);
    doc.remove(4);
    EXPECT_EQ(doc.nextLive(3), 5);
    EXPECT_EQ(doc.effectiveGapAfter(3), ", ");
    EXPECT_FALSE(doc.adjacentToNext(3));
    EXPECT_TRUE(doc.adjacentToNext(5));
    EXPECT_TRUE(doc.joinedByWhitespace(1));
    EXPECT_FALSE(doc.joinedByWhitespace(2));
    EXPECT_EQ(doc.render(), "We went. Then, we left");

    Document first("so we go");
    first.remove(0);
    EXPECT_TRUE(first.openedSentence[0]);
}

TEST(PrepassDocument, MergeGapsAndPunctuationTests) {
    EXPECT_EQ(Document::mergeGaps("", ", "), ", ");
    EXPECT_EQ(Document::mergeGaps(". ", ""), ". ");
    EXPECT_EQ(Document::mergeGaps(" ", "\n"), "\n");
    EXPECT_EQ(Document::mergeGaps("\n", "  "), "\n");
    EXPECT_EQ(Document::mergeGaps(" ", "  "), " ");
    EXPECT_EQ(Document::mergeGaps(", ", ". "), ". ");
    EXPECT_EQ(Document::mergeGaps("; ", ", "), "; ");
    EXPECT_EQ(Document::mergeGaps(" - ", " “"), " “");
    EXPECT_EQ(Document::mergeGaps(", ", ", "), ", ");
    EXPECT_TRUE(Document::endsWithPunctuation("word, "));
    EXPECT_FALSE(Document::endsWithPunctuation("word "));
    EXPECT_FALSE(Document::endsWithPunctuation("   "));
    EXPECT_FALSE(Document::endsWithPunctuation(""));
}

}  // namespace
