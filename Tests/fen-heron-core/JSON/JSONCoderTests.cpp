#include "JSONDecoder.h"
#include "JSONEncoder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

struct Sample {
    QString b;
    int a = 0;
    QJsonValue toJson() const { return QJsonObject{{QStringLiteral("b"), b}, {QStringLiteral("a"), a}}; }
    static Sample fromJson(const QJsonValue& v) {
        const QJsonObject o = v.toObject();
        if (!o.contains(QStringLiteral("a")))
            throw JSONDecodingError::keyNotFound(QStringLiteral("a"));
        return Sample{o.value(QStringLiteral("b")).toString(), o.value(QStringLiteral("a")).toInt()};
    }
};

}  // namespace

TEST(JSONCoder, EncodesSortedCompactAndStable) {
    const Sample s{QStringLiteral("x/y"), 2};
    const auto bytes = JSONEncoder().encode(s);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, R"({"a":2,"b":"x\/y"})");
    EXPECT_EQ(JSONEncoder().encode(s), bytes);
    EXPECT_EQ(JSONEncoder().encodeToString(s), QString::fromStdString(text));
    EXPECT_EQ(JSONEncoder().encodeToString(QJsonArray{1, QStringLiteral("é")}), QString::fromUtf8("[1,\"é\"]"));
}

TEST(JSONCoder, DecodesStringsAndBytesAndRejectsBadInput) {
    const Sample s = JSONDecoder().decode<Sample>(QStringLiteral(R"({"b":"q","a":7})"));
    EXPECT_EQ(s.a, 7);
    EXPECT_EQ(s.b, QStringLiteral("q"));
    const std::vector<uint8_t> bytes{'{', '"', 'a', '"', ':', '3', '}'};
    EXPECT_EQ(JSONDecoder().decode<Sample>(bytes).a, 3);

    EXPECT_THROW(JSONDecoder().decode<Sample>(QString()), JSONDecodingError);
    EXPECT_THROW(JSONDecoder().decode<Sample>(QStringLiteral("{\"b\":1}")), JSONDecodingError);
    const std::vector<uint8_t> notUtf8{'{', '"', 'a', 0xFF, '"', ':', '1', '}'};
    EXPECT_THROW(JSONDecoder().decode<QJsonValue>(notUtf8), JSONDecodingError);
    EXPECT_THROW(JSONDecoder().decode<QJsonValue>(QStringLiteral("{")), JSONDecodingError);
}
