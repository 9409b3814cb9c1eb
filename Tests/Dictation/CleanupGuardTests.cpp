#include "CleanupGuard.h"

#include <gtest/gtest.h>

using namespace DictationCleanup;

namespace {

std::string reasonText(const std::optional<GuardReason>& r) { return r ? guardReasonText(*r).toStdString() : "pass"; }

TEST(CleanupGuard, ChecksInOrderAtTheirBoundaries) {
    const QString twenty = "abcdefghij abcdefghi";  // 20 characters
    struct Case {
        QString raw, cleaned;
        double minRatio;
        std::string expected;
    };
    const Case cases[] = {
        {"  \n", "text", 0.8, "empty"},
        {"text", " \n ", 0.8, "empty"},
        {twenty, twenty + "abc", 0.8, "word_overlap"},  // 23/20 = 1.15 passes the length check
        {twenty, twenty + "abcd", 0.8, "length_ratio_high"},
        {twenty, "abcdefghij abcde", 0.8, "word_overlap"},  // 16/20 = 0.8 passes with a minimum of 0.8
        {twenty, "abcdefghij abcd", 0.8, "length_ratio_low"},
        {"?!?!", "...!", 0.8, "no_words"},
        // Nine of ten answer words from the input is exactly 0.9 and passes; eight of ten fails.
        {"one two three four five six seven eight nine ten", "one two three four five six seven eight nine zen", 0.8, "pass"},
        {"one two three four five six seven eight nine ten", "one two three four five six seven eight ben zen", 0.8,
         "word_overlap"},
        {"we go to the shop and buy some milk now", "we go to the shop and buy some milk nоw", 0.8, "alphabet"},
        {"to nie jest dobre dla nas", "to jest dobre dla nas", 0.5, "negation_lost"},
        {"we will not go there today", "we will go there today", 0.5, "negation_lost"},
        {"we will go there today and then we will go again tomorrow",
         "we will not go there today and then we will go tomorrow", 0.5, "pass"},
        {"it costs 1,5 euro", "it costs 1.5 euro", 0.8, "pass"},
        {"meet in room 007 at noon", "meet in room 7 at noon", 0.6, "word_overlap"},  // "7" is not the word "007"
        {"we need 3 of them for the big room downstairs", "we need three of them for the big room downstairs", 0.8,
         "number_lost"},
        {"we need 3 of them for the big room downstairs and more", "we need 3 of them for the big room downstairs and 4",
         0.8, "pass"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasonText(guardReason(c.raw, c.cleaned, c.minRatio)), c.expected)
            << c.raw.toStdString() << " -> " << c.cleaned.toStdString();
}

TEST(CleanupGuard, TextMeasures) {
    EXPECT_EQ(words("Hello, World! don't 3.5 Żółw"), (QStringList{"hello", "world", "don", "t", "3", "5", "żółw"}));
    EXPECT_TRUE(words(" ,. ").isEmpty());

    EXPECT_EQ(alphabets(""), QSet<QString>{});
    EXPECT_EQ(alphabets("abc 123 !"), QSet<QString>{"latin"});
    EXPECT_EQ(alphabets("Żółw Привет Γειά שלום مرحبا 日本 カ 한"),
              (QSet<QString>{"latin", "cyrillic", "greek", "hebrew", "arabic", "cjk", "other"}));
    EXPECT_FALSE(carriesNonLatinScript("zażółć gęślą jaźń"));
    EXPECT_TRUE(carriesNonLatinScript("ok Да"));

    EXPECT_EQ(negationCount("I don’t know, not now, nie, never"), 4);
    EXPECT_EQ(negationCount("not not"), 1);  // a stutter counts once
    EXPECT_EQ(negationCount("nie nie nie"), 1);
    EXPECT_EQ(negationCount("not really not"), 2);
    EXPECT_EQ(negationCount("żadnych szans, bez tego"), 2);

    EXPECT_EQ(numericFacts("1,5 and 3.14 and 007 and 0 and 1.2.3"),
              (QSet<QString>{"15", "314", "7", "0", "123"}));
    EXPECT_EQ(numericFacts("no numbers"), QSet<QString>{});
    EXPECT_TRUE(preservesNumericFacts("it is 1,5", "it is 1.5"));
    EXPECT_FALSE(preservesNumericFacts("it is 15 or 16", "it is 15"));
}

TEST(CleanupGuard, DeleteOnly) {
    EXPECT_TRUE(isDeleteOnly("um so we go to the shop", "So we go to the shop."));
    EXPECT_TRUE(isDeleteOnly("we go", "..."));
    EXPECT_FALSE(isDeleteOnly("we go to the shop", "we went to the shop"));
    EXPECT_FALSE(isDeleteOnly("we go to", "to we go"));
    EXPECT_FALSE(isDeleteOnly("we go", "we go go"));
    EXPECT_EQ(guardReasonText(GuardReason::rewrote), "rewrote");
}

}  // namespace
