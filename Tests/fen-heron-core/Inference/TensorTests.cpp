#include "InferenceContext.h"
#include "InferenceError.h"
#include "InferenceSession.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Tensor, ValidatingConstruction) {
    const struct {
        Tensor::Element element;
        std::vector<int64_t> shape;
        qsizetype bytes;
        const char* error;
    } cases[] = {
        {Tensor::Element::float32, {2, 3}, 24, nullptr},
        {Tensor::Element::float32, {2, 3}, 20, "Invalid tensor: shape [2, 3] of float32 does not match 20 bytes"},
        {Tensor::Element::int64, {4}, 16, "Invalid tensor: shape [4] of int64 does not match 16 bytes"},
        {Tensor::Element::int32, {}, 4, "Invalid tensor: shape [] of int32 does not match 4 bytes"},
        {Tensor::Element::int32, {3, 0}, 0, "Invalid tensor: shape [3, 0] of int32 does not match 0 bytes"},
        {Tensor::Element::int32, {-2, -2}, 16, "Invalid tensor: shape [-2, -2] of int32 does not match 16 bytes"},
        {Tensor::Element::float32, {INT64_MAX, 2}, 8, "Invalid tensor: shape [9223372036854775807, 2] of float32 "
                                                      "does not match 8 bytes"},
    };
    for (const auto& c : cases) {
        const QString error = thrownText([&] { Tensor(c.element, c.shape, QByteArray(c.bytes, '\0')); });
        EXPECT_EQ(error, c.error ? s(c.error) : QString()) << Tensor::shapeText(c.shape).toStdString();
    }
}

TEST(Tensor, TypedValues) {
    const Tensor scalar = Tensor::fromFloat32({1.5f}, {});
    EXPECT_EQ(scalar.count(), 1);
    EXPECT_EQ(scalar.float32Values(), std::vector<float>{1.5f});
    EXPECT_EQ(scalar.int32Values(), std::nullopt);
    EXPECT_EQ(Tensor::fromInt64({1, -2}, {2}).int64Values(), (std::vector<int64_t>{1, -2}));
    EXPECT_EQ(Tensor::fromInt32({}, {3, 0}).count(), 0);
    EXPECT_EQ(Tensor::fromInt32({7, 8}, {1, 2}).bytes().size(), 8);
    // A value count the shape does not hold builds nothing.
    EXPECT_THROW(Tensor::fromFloat32({1, 2, 3}, {2, 2}), InferenceError);

    EXPECT_EQ(Tensor::elementFromRawValue(s("int64")), Tensor::Element::int64);
    EXPECT_EQ(Tensor::stride(Tensor::Element::int64), 8);
    EXPECT_EQ(Tensor::elementFromRawValue(s("float16")), std::nullopt);
    EXPECT_EQ(Tensor::elementFromRawValue(s("Int32")), std::nullopt);
}

namespace {

class DeviceEcho : public InferenceSession {
public:
    using InferenceSession::run;
    QList<Tensor> run(const Inputs&, const QStringList&, const std::optional<QString>& deviceId) override {
        seen = deviceId;
        return {};
    }
    std::optional<QString> seen;
};

}  // namespace

TEST(InferenceSession, DeviceFromTheBoundContext) {
    DeviceEcho session;
    EXPECT_EQ(session.inputWidth(s("x")), std::nullopt);
    session.run({}, {});
    EXPECT_EQ(session.seen, std::nullopt);
    {
        const InferenceContext::Binding binding(s("device-1"));
        session.run({}, {});
        EXPECT_EQ(session.seen, s("device-1"));
        // Another thread sees nothing until it binds the value itself.
        std::thread([&] {
            session.run({}, {});
            EXPECT_EQ(session.seen, std::nullopt);
            const InferenceContext::Binding carried(s("device-1"));
            session.run({}, {});
            EXPECT_EQ(session.seen, s("device-1"));
        }).join();
    }
    session.run({}, {});
    EXPECT_EQ(session.seen, std::nullopt);
    EXPECT_EQ(InferenceError::runFailed(s("the model returned no 'y'")).message(),
              s("Inference failed: the model returned no 'y'"));
    EXPECT_EQ(InferenceError::sessionUnavailable(s("x")).message(), s("Inference session unavailable: x"));
}
