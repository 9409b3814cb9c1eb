#include "CoreMLSession.h"
#include "HalfFloat.h"
#include "HostPlatform.h"
#include "InferenceError.h"
#include "TextLiterals.h"
#include "ThrownText.h"
#include "TinyModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

TEST(HalfFloat, Conversions) {
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},           {1.0f, 0x3c00},          {-2.0f, 0xc000},
        {65504.0f, 0x7bff},      {65519.99f, 0x7bff},       {65520.0f, 0x7c00},      {1e6f, 0x7c00},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {1.0f + 1.0f / 2048, 0x3c00},               // tie, even stays
        {1.0f + 3.0f / 2048, 0x3c02},               // tie, odd rounds up
        {std::ldexp(1.0f, -24), 0x0001},            // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},            // half of it: tie to even zero
        {std::ldexp(3.0f, -26), 0x0001},            // above half: rounds up
        {std::ldexp(1.0f, -14), 0x0400},            // smallest normal
        {std::ldexp(1023.0f, -24), 0x03ff},         // largest subnormal
    };
    for (const auto& c : cases)
        EXPECT_EQ(HalfFloat::fromFloat(c.value), c.half) << c.value;
    for (uint16_t half : {uint16_t(0x0001), uint16_t(0x03ff), uint16_t(0x0400), uint16_t(0x3c00), uint16_t(0xfbff),
                          uint16_t(0x7c00), uint16_t(0x8000)})
        EXPECT_EQ(HalfFloat::fromFloat(HalfFloat::toFloat(half)), half) << half;
    EXPECT_TRUE(std::isnan(HalfFloat::toFloat(HalfFloat::fromFloat(std::numeric_limits<float>::quiet_NaN()))));
    EXPECT_EQ(HalfFloat::toFloat(0x0001), std::ldexp(1.0f, -24));
}

namespace {

InferenceSession::Inputs tinyInputs(std::vector<float> v = {-1, 2, 3}) {
    const auto length = int64_t(v.size());
    return {{s("x"), Tensor::fromFloat32({1, -2}, {1, 2})}, {s("v"), Tensor::fromFloat32(v, {length})}};
}

}  // namespace

TEST(CoreMLSession, HandComputedOutputs) {
    for (const char* xType : {"float32", "float16"}) {
        SCOPED_TRACE(xType);
        QTemporaryDir dir;
        CoreMLSession session(writeTinyModel(dir.path() + s("/tiny.mlmodelc"), xType), ComputeUnits::all);
        const QList<Tensor> out = session.run(tinyInputs(), {s("y"), s("yi"), s("yh"), s("yp"), s("vr")});
        ASSERT_EQ(out.size(), 5);
        EXPECT_EQ(out[0].float32Values(), (std::vector<float>{5.25f, -0.5f}));
        EXPECT_EQ(out[1].int32Values(), (std::vector<int32_t>{5, 0}));
        EXPECT_EQ(out[1].shape(), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(out[2].float32Values(), (std::vector<float>{5.25f, 0}));
        EXPECT_EQ(out[3].float32Values(), (std::vector<float>{5.25f, 0}));
        // A rank-1 integer output has no row layout: float32 by element access.
        EXPECT_EQ(out[4].float32Values(), (std::vector<float>{0, 2, 3}));
        EXPECT_TRUE(session.run(tinyInputs(), {}).isEmpty());
    }
}

TEST(CoreMLSession, ArraysReusedUntilAShapeChanges) {
    QTemporaryDir dir;
    CoreMLSession session(writeTinyModel(dir.path() + s("/tiny.mlmodelc")), ComputeUnits::cpuOnly);
    session.run(tinyInputs(), {s("y")});
    session.run(tinyInputs({4, -5, 6}), {s("y")});
    EXPECT_EQ(session.cacheBuilds(), 1);
    EXPECT_EQ(session.run(tinyInputs({7, 8, -9, 10}), {s("vr")}).first().float32Values(),
              (std::vector<float>{7, 8, 0, 10}));
    EXPECT_EQ(session.cacheBuilds(), 2);
}

TEST(CoreMLSession, RefusedRuns) {
    QTemporaryDir dir;
    CoreMLSession session(writeTinyModel(dir.path() + s("/tiny.mlmodelc")), ComputeUnits::all);
    auto withInt64 = tinyInputs();
    withInt64.insert(s("v"), Tensor::fromInt64({1, 2, 3}, {3}));
    const QString int64Message = s("Invalid tensor: Core ML takes int32, not int64; export the model accordingly");
    EXPECT_EQ(thrownText([&] { session.run(withInt64, {s("y")}); }), int64Message);
    session.run(tinyInputs(), {s("y")});
    EXPECT_EQ(thrownText([&] { session.run(withInt64, {s("y")}); }), int64Message);
    EXPECT_EQ(session.run(tinyInputs(), {s("y")}).first().float32Values(), (std::vector<float>{5.25f, -0.5f}));

    EXPECT_EQ(thrownText([&] { session.run(tinyInputs(), {s("y"), s("nope")}); }),
              s("Inference failed: the model returned no 'nope'"));
    // A shape the model does not declare fails before any op reads past a row.
    auto wide = tinyInputs();
    wide.insert(s("x"), Tensor::fromFloat32({1, 2, 3, 4, 5, 6}, {2, 3}));
    EXPECT_THROW(session.run(wide, {s("y")}), MLModel::Error);
    auto missing = tinyInputs();
    missing.remove(s("v"));
    EXPECT_THROW(session.run(missing, {s("y")}), MLModel::Error);
    EXPECT_EQ(session.run(tinyInputs(), {s("y")}).first().float32Values(), (std::vector<float>{5.25f, -0.5f}));

    EXPECT_EQ(session.inputWidth(s("x")), 2);
    EXPECT_EQ(session.inputWidth(s("v")), std::nullopt);
    EXPECT_EQ(session.inputWidth(s("nope")), std::nullopt);
}

TEST(CoreMLSession, LoadingFunctionsAndComputeUnits) {
    QTemporaryDir dir;
    const QString path = writeTinyModel(dir.path() + s("/tiny.mlmodelc"));
    CoreMLSession(path, ComputeUnits::all, s("small"));
    EXPECT_THROW(CoreMLSession(path, ComputeUnits::all, s("absent")), MLModel::Error);
    EXPECT_THROW(CoreMLSession(dir.path() + s("/missing.mlmodelc"), ComputeUnits::all), MLModel::Error);
    HostPlatform::emulateMacOS(14);
    EXPECT_EQ(thrownText([&] { CoreMLSession(path, ComputeUnits::all, s("small")); }),
              s("Inference session unavailable: multifunction models need iOS 18 / macOS 15; 'small' is unreachable "
                "here"));
    HostPlatform::emulateMacOS(15);
    CoreMLSession(path, ComputeUnits::all, s("small"));
    HostPlatform::emulateMacOS(std::nullopt);

    using Units = CoreMLSession::MLComputeUnits;
    const struct {
        const char* value;
        ComputeUnits requested;
        Units configured;
    } cases[] = {
        {"cpuAndGPU", ComputeUnits::all, Units::cpuAndGPU},
        {"cpu", ComputeUnits::all, Units::cpuOnly},
        {"CPUONLY", ComputeUnits::cpuAndNeuralEngine, Units::cpuAndNeuralEngine},
        {"", ComputeUnits::cpuOnly, Units::cpuOnly},
        {"all", ComputeUnits::cpuOnly, Units::all},
    };
    for (const auto& c : cases) {
        qputenv("FHL_COREML_COMPUTE_UNITS", c.value);
        EXPECT_EQ(CoreMLSession::configuration(c.requested), c.configured) << c.value;
    }
    qunsetenv("FHL_COREML_COMPUTE_UNITS");
}

TEST(CoreMLSession, RowLayouts) {
    const MLMultiArray padded({2, 3}, MLMultiArray::DataType::float32, 2);
    const auto layout = CoreMLSession::rowContiguousLayout(padded);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->count, 2);
    EXPECT_EQ(layout->length, 3);
    EXPECT_EQ(layout->stride, 5);
    EXPECT_FALSE(CoreMLSession::rowContiguousLayout(MLMultiArray({4}, MLMultiArray::DataType::float32)));
    MLMultiArray values({2, 3}, MLMultiArray::DataType::float16, 1);
    for (int i = 0; i < 6; ++i)
        values.set(i, float(i) + 0.5f);
    EXPECT_EQ(CoreMLSession::readTensor(values).float32Values(), (std::vector<float>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
    const Tensor empty = CoreMLSession::readTensor(MLMultiArray({2, 0}, MLMultiArray::DataType::int32));
    EXPECT_EQ(empty.element(), Tensor::Element::float32);
    EXPECT_EQ(empty.count(), 0);
}
