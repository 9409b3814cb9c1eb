#include "ByteSize.h"

#include <gtest/gtest.h>

namespace {

// Sizes read as the desktop's file managers write them, in decimal units:
// the speech model the hub lists at 25,165,824 bytes reads 25.2 MB wherever
// it is shown, and a figure never reaches 1000 of its unit.
TEST(ByteSizeTest, DecimalUnitsAsFileManagersShowThem) {
    struct Case {
        qint64 bytes;
        const char* shown;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {25'165'824, "25.2 MB"},
        {99'949'999, "99.9 MB"},
        {99'950'000, "100 MB"},
        {574'041'195, "574 MB"},
        {999'499'999, "999 MB"},
        {999'500'000, "1.0 GB"},
        {1'081'140'203, "1.1 GB"},
        {5'368'709'120, "5.4 GB"},
        {-1, "0 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(ByteSize::text(c.bytes), QString::fromLatin1(c.shown)) << c.bytes;
}

}  // namespace
