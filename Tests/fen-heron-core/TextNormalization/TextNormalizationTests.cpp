#include "TextNormalization.h"

#include <gtest/gtest.h>

TEST(TextNormalization, NfkcFoldsCompatibilityForms) {
    const std::vector<std::pair<QString, QString>> cases{
        {QString::fromUtf16(u"\uFB01le"), QStringLiteral("file")},
        {QString::fromUtf16(u"\uFF21"), QStringLiteral("A")},
        {QString::fromUtf16(u"\u2460"), QStringLiteral("1")},
        {QString::fromUtf16(u"e\u0301"), QString::fromUtf16(u"\u00E9")},
        {QString::fromUtf16(u"zażółć gęślą"), QString::fromUtf16(u"zażółć gęślą")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TextNormalization::nfkc(in), out) << in.toStdString();
}

TEST(TextNormalization, NfcComposesButKeepsCompatibilityForms) {
    EXPECT_EQ(TextNormalization::nfc(QString::fromUtf16(u"e\u0301\uFB01")), QString::fromUtf16(u"\u00E9\uFB01"));
}
