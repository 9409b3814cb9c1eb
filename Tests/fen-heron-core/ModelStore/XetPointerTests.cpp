#include "TextLiterals.h"
#include "XetPointer.h"

#include <gtest/gtest.h>

TEST(XetPointer, FromHashLinkAndResolveURL) {
    const QString hash(64, QLatin1Char('a'));
    const QString resolve = s("https://hub.test/o/m/resolve/v1/w/a.bin");
    const QString tokenURL = s("https://hub.test/api/models/o/m/xet-read-token/v1");
    const struct {
        const char* what;
        std::optional<QString> hash;
        std::optional<QString> link;
        QString resolve;
        std::optional<QString> refresh;
    } cases[] = {
        {"no hash", std::nullopt, std::nullopt, resolve, std::nullopt},
        {"63 characters", QString(63, QLatin1Char('a')), std::nullopt, resolve, std::nullopt},
        {"a g", QString(63, QLatin1Char('a')) + s("g"), std::nullopt, resolve, std::nullopt},
        {"full-width digits", QString(64, QChar(0xFF11)), std::nullopt, resolve, tokenURL},
        {"resolve only", hash, std::nullopt, resolve, tokenURL},
        {"auth link", hash, s(R"(<https://cas.test/token>; rel="xet-auth")"), resolve, s("https://cas.test/token")},
        {"auth link not https", hash, s(R"(<http://cas.test/token>; rel="xet-auth")"), resolve, tokenURL},
        {"comma inside brackets", hash, s(R"(<https://a.test/x,y>; rel=next, <https://cas.test/t,1>; REL = "XET-AUTH")"),
         resolve, s("https://cas.test/t,1")},
        {"single-name repository", hash, std::nullopt, s("https://hub.test/m/resolve/v1/a.bin"), std::nullopt},
        {"no revision", hash, std::nullopt, s("https://hub.test/o/m/resolve"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pointer = XetPointer::from(c.hash, c.link, c.resolve);
        EXPECT_EQ(pointer ? std::optional(pointer->refreshURL) : std::nullopt, c.refresh) << c.what;
        if (pointer) {
            EXPECT_EQ(pointer->fileID, *c.hash) << c.what;
        }
    }
    EXPECT_EQ(XetPointer::sections(s("a,<b,c>,")), (QStringList{s("a"), s("<b,c>"), QString()}));
}
