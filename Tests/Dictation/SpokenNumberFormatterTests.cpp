#include "SpokenNumberFormatter.h"

#include <gtest/gtest.h>

namespace {

void expectFormats(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SpokenNumberFormatter::format(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(SpokenNumberFormatter, ClockTimes) {
    expectFormats({
        {"call me at seven thirty pm", "call me at 7:30 pm"},
        {"seven oh five pm", "7:05 pm"},
        {"five o'clock", "5 o'clock"},
        {"ten AM", "10 AM"},
        {"seven thirty p.m. sharp", "7:30 p.m. sharp"},
        {"seven thirty", "seven 30"},
        {"nine am", "nine am"},
        {"ten am", "10 am"},
        {"twelve forty five a.m.", "12:45 a.m."},
        {"thirteen thirty pm", "1330 pm"},  // thirteen is no hour; the words read as a year
        {"zero thirty pm", "zero 30 pm"},
    });
}

TEST(SpokenNumberFormatter, DigitRunsAndCardinals) {
    expectFormats({
        {"one two three four", "1234"},
        {"zero zero seven", "007"},
        {"nine one one", "911"},
        {"zero one", "zero one"},
        {"one hundred and five", "105"},
        {"one thousand and five", "1,005"},
        {"one thousand two hundred", "1,200"},
        {"two thousand twenty four", "2,024"},
        {"one thousand thousand", "1,000 thousand"},
        {"a hundred and", "a hundred and"},
        {"two hundred and, then", "200 and, then"},
        {"two million", "two million"},
        {"twenty million", "20,000,000"},
        {"two million five hundred thousand", "2,500,000"},
        {"five apples", "five apples"},
        {"twelve apples", "12 apples"},
        {"it costs twenty-five dollars", "it costs 25 dollars"},
        {"fifty-fifty", "50 50"},
        {"one-third", "one third"},
        {"port eighty eighty", "port 80 80"},
        {"version two thousand", "version 2000"},
        {"nine, ten, eleven", "nine, 10, 11"},
        {"twenty, five", "20, five"},
        {"(twenty five)", "(25)"},
        {"ninety nine billion nine hundred ninety nine million", "99,999,000,000"},
    });
}

TEST(SpokenNumberFormatter, DecimalsOrdinalsYearsPercent) {
    expectFormats({
        {"three point one four", "3.14"},
        {"one point two point three", "1.2.3"},
        {"two point five percent", "2.5%"},
        {"twelve point fifteen", "12.15"},
        {"ten point", "10 point"},
        {"five percent", "5%"},
        {"two million percent", "2,000,000%"},
        {"the twenty first of march", "the 21st of march"},
        {"march first", "march 1st"},
        {"first of may", "1st of may"},
        {"the first step", "the first step"},
        {"eleventh", "11th"},
        {"forty-second street", "42nd street"},
        {"two hundred fifth", "205th"},
        {"one hundred twentieth", "120th"},
        {"one hundred twelfth", "112th"},
        {"twenty first percent", "twenty first percent"},
        {"in nineteen eighty four", "in 1984"},
        {"twenty twenty five", "2025"},
        {"nineteen hundred", "1900"},
        {"eleven hundred", "1100"},
        {"ten fifty", "10 50"},
        {"nineteen eighty four percent", "1984%"},
    });
}

TEST(SpokenNumberFormatter, AYearNeverCutsALongerNumberShort) {
    expectFormats({
        {"nineteen hundred fifty", "1,950"},
        {"nineteen hundred and fifty", "1,950"},
        {"twenty one hundred", "2,100"},
        {"nineteen hundred fifty four", "1,954"},
        {"nineteen fifty", "1950"},
    });
}

TEST(SpokenNumberFormatter, KeepsEveryOtherCharacter) {
    expectFormats({
        {"", ""},
        {"  twenty  five\n\nsix\t", "  25\n\nsix\t"},
        {"\nhello   there ", "\nhello   there "},
        {"twenty\nfive", "25"},
        {"no numbers here.", "no numbers here."},
    });
}

TEST(SpokenNumberFormatter, EnglishOnly) {
    EXPECT_EQ(SpokenNumberFormatter::formatEnglishOnly("call at seven thirty pm"), "call at 7:30 pm");
    EXPECT_EQ(SpokenNumberFormatter::formatEnglishOnly(""), "");
    for (const char* polish : {"mam twenty five zł", "dwa twenty five", "sto twenty", "jest dwadzieścia, nie twenty"})
        EXPECT_EQ(SpokenNumberFormatter::formatEnglishOnly(QString::fromUtf8(polish)), QString::fromUtf8(polish)) << polish;
}

}  // namespace
