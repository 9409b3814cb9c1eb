#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QJsonObject sample() {
    return QJsonObject{{QStringLiteral("b"), QStringLiteral("a/b")},
                       {QStringLiteral("a"), QJsonArray{1, 2.5, true, QJsonValue()}},
                       {QStringLiteral("c"), QJsonObject{{QStringLiteral("z"), 3.0}, {QStringLiteral("y"), QJsonObject()}}}};
}

TEST(JsonWriter, CompactSortsKeysAndEscapesSlash) {
    EXPECT_EQ(JsonWriter::compact(sample()),
              QByteArray(R"({"a":[1,2.5,true,null],"b":"a\/b","c":{"y":{},"z":3}})"));
}

TEST(JsonWriter, PrettyIndentsAndKeepsSlash) {
    EXPECT_EQ(JsonWriter::pretty(sample()), QByteArray("{\n"
                                                       "  \"a\" : [\n"
                                                       "    1,\n"
                                                       "    2.5,\n"
                                                       "    true,\n"
                                                       "    null\n"
                                                       "  ],\n"
                                                       "  \"b\" : \"a/b\",\n"
                                                       "  \"c\" : {\n"
                                                       "    \"y\" : {},\n"
                                                       "    \"z\" : 3\n"
                                                       "  }\n"
                                                       "}"));
}

TEST(JsonWriter, NumbersAndStrings) {
    struct Case {
        QJsonValue value;
        const char* expected;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {-3.0, "-3"},
        {1e-7, "1e-07"},
        {qint64(1234567890123), "1234567890123"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
        {QStringLiteral("q\"\\\n\t\x01é"), "\"q\\\"\\\\\\n\\t\\u0001é\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonWriter::compact(c.value), QByteArray(c.expected)) << c.expected;
    }
}

}  // namespace
