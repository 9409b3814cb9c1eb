#include "CoreMLSession.h"

#include "Environment.h"
#include "HalfFloat.h"
#include "HostPlatform.h"
#include "InferenceError.h"

#include <cstring>

CoreMLSession::CoreMLSession(const QString& modelPath, ComputeUnits computeUnits,
                             const std::optional<QString>& functionName)
    : m_units(configuration(computeUnits)) {
    if (functionName) {
        const auto macOS = HostPlatform::macOSMajor();
        if (macOS && *macOS < 15)
            throw InferenceError::sessionUnavailable(QStringLiteral("multifunction models need iOS 18 / macOS 15; '") +
                                                     *functionName + QStringLiteral("' is unreachable here"));
    }
    m_model = std::make_unique<MLModel>(modelPath, functionName);
}

CoreMLSession::MLComputeUnits CoreMLSession::configuration(ComputeUnits requested) {
    const QString wish = environmentVariable(QStringLiteral("FHL_COREML_COMPUTE_UNITS")).value_or(QString());
    if (wish == QStringLiteral("cpu") || wish == QStringLiteral("cpuOnly"))
        return MLComputeUnits::cpuOnly;
    if (wish == QStringLiteral("cpuAndGPU"))
        return MLComputeUnits::cpuAndGPU;
    if (wish == QStringLiteral("cpuAndNeuralEngine"))
        return MLComputeUnits::cpuAndNeuralEngine;
    if (wish == QStringLiteral("all"))
        return MLComputeUnits::all;
    switch (requested) {
    case ComputeUnits::all:
        return MLComputeUnits::all;
    case ComputeUnits::cpuAndNeuralEngine:
        return MLComputeUnits::cpuAndNeuralEngine;
    case ComputeUnits::cpuOnly:
        return MLComputeUnits::cpuOnly;
    }
    return MLComputeUnits::all;
}

std::optional<int64_t> CoreMLSession::inputWidth(const QString& name) const {
    const MLModel::FeatureDescription* input = m_model->input(name);
    if (!input || input->shape.empty() || input->shape.back() <= 0)
        return std::nullopt;
    return input->shape.back();
}

MLMultiArray::DataType CoreMLSession::dataType(const Tensor& tensor, const QString& name) const {
    switch (tensor.element()) {
    case Tensor::Element::int32:
        return MLMultiArray::DataType::int32;
    case Tensor::Element::int64:
        throw InferenceError::invalidTensor(QStringLiteral("Core ML takes int32, not int64; export the model accordingly"));
    case Tensor::Element::float32:
        break;
    }
    const MLModel::FeatureDescription* declared = m_model->input(name);
    return declared && declared->dataType == MLMultiArray::DataType::float16 ? MLMultiArray::DataType::float16
                                                                             : MLMultiArray::DataType::float32;
}

bool CoreMLSession::cacheMatches(const Inputs& inputs) const {
    if (m_inArrays.size() != size_t(inputs.size()))
        return false;
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        const auto found = m_inArrays.find(it.key());
        if (found == m_inArrays.end() || found->second.shape() != it.value().shape() ||
            found->second.dataType() != dataType(it.value(), it.key()))
            return false;
    }
    return true;
}

void CoreMLSession::write(const Tensor& tensor, MLMultiArray& array) {
    const QByteArray& bytes = tensor.bytes();
    if (array.dataType() == MLMultiArray::DataType::float16) {
        const int64_t count = std::min<int64_t>(tensor.count(), array.storageBytes() / 2);
        for (int64_t i = 0; i < count && (i + 1) * 4 <= bytes.size(); ++i) {
            float value;
            std::memcpy(&value, bytes.constData() + i * 4, 4);
            const uint16_t half = HalfFloat::fromFloat(value);
            std::memcpy(array.data() + i * 2, &half, 2);
        }
        return;
    }
    std::memcpy(array.data(), bytes.constData(), size_t(std::min<int64_t>(bytes.size(), array.storageBytes())));
}

QList<Tensor> CoreMLSession::run(const Inputs& inputs, const QStringList& outputs, const std::optional<QString>&) {
    const std::lock_guard guard(m_lock);
    std::map<QString, MLMultiArray::DataType> types;
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        types.emplace(it.key(), dataType(it.value(), it.key()));

    if (!m_provider || !cacheMatches(inputs)) {
        m_provider = false;
        m_inArrays.clear();
        for (auto it = inputs.begin(); it != inputs.end(); ++it)
            m_inArrays.emplace(it.key(), MLMultiArray(it.value().shape(), types.at(it.key())));
        m_provider = true;
        ++m_cacheBuilds;
    }
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        write(it.value(), m_inArrays.at(it.key()));

    const std::map<QString, MLMultiArray> prediction = m_model->predict(m_inArrays);
    QList<Tensor> results;
    for (const QString& name : outputs) {
        const auto found = prediction.find(name);
        if (found == prediction.end())
            throw InferenceError::runFailed(QStringLiteral("the model returned no '") + name + QLatin1Char('\''));
        results.append(readTensor(found->second));
    }
    return results;
}

std::optional<CoreMLSession::RowLayout> CoreMLSession::rowContiguousLayout(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const size_t rank = shape.size();
    if (rank < 2 || strides.size() != rank || strides[rank - 1] != 1 || strides[rank - 2] < shape[rank - 1])
        return std::nullopt;
    for (size_t i = 0; i + 2 < rank; ++i)
        if (strides[i] != shape[i + 1] * strides[i + 1])
            return std::nullopt;
    int64_t rows = 1;
    for (size_t i = 0; i + 1 < rank; ++i)
        rows *= shape[i];
    return RowLayout{rows, shape[rank - 1], strides[rank - 2]};
}

Tensor CoreMLSession::readTensor(const MLMultiArray& array) {
    const std::vector<int64_t>& shape = array.shape();
    const int64_t total = Tensor::count(shape);
    const auto layout = rowContiguousLayout(array);
    if (array.dataType() == MLMultiArray::DataType::int32 && layout && layout->length == layout->stride) {
        try {
            return Tensor(Tensor::Element::int32, shape,
                          QByteArray(reinterpret_cast<const char*>(array.data()), qsizetype(total * 4)));
        } catch (const InferenceError&) {
            return Tensor::fromFloat32({}, shape);
        }
    }
    std::vector<float> values(size_t(total), 0.0f);
    if (layout && array.dataType() == MLMultiArray::DataType::float16) {
        for (int64_t row = 0; row < layout->count; ++row)
            for (int64_t i = 0; i < layout->length; ++i) {
                uint16_t half;
                std::memcpy(&half, array.data() + (row * layout->stride + i) * 2, 2);
                values[size_t(row * layout->length + i)] = HalfFloat::toFloat(half);
            }
    } else if (layout && array.dataType() == MLMultiArray::DataType::float32) {
        for (int64_t row = 0; row < layout->count; ++row)
            std::memcpy(values.data() + row * layout->length, array.data() + row * layout->stride * 4,
                        size_t(layout->length) * 4);
    } else {
        for (int64_t i = 0; i < total; ++i)
            values[size_t(i)] = array.at(i);
    }
    return Tensor::fromFloat32(values, shape);
}
