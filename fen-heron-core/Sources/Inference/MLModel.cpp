#include "MLModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

struct MLValue {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

MLMultiArray::DataType mlDataType(const QString& text) {
    if (text == QStringLiteral("int32"))
        return MLMultiArray::DataType::int32;
    if (text == QStringLiteral("float32"))
        return MLMultiArray::DataType::float32;
    if (text == QStringLiteral("float16"))
        return MLMultiArray::DataType::float16;
    throw MLModel::Error("unknown data type: " + text.toStdString());
}

std::vector<MLModel::FeatureDescription> mlFeatures(const QJsonArray& list) {
    std::vector<MLModel::FeatureDescription> features;
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        MLModel::FeatureDescription feature;
        feature.name = object.value(QStringLiteral("name")).toString();
        feature.dataType = mlDataType(object.value(QStringLiteral("type")).toString());
        for (const QJsonValue& d : object.value(QStringLiteral("shape")).toArray())
            feature.shape.push_back(d.toInteger(-1));
        feature.rowPadding = object.value(QStringLiteral("rowPadding")).toInteger(0);
        if (feature.name.isEmpty() || feature.shape.empty() || feature.rowPadding < 0)
            throw MLModel::Error("a feature of the model has no name, no shape or a negative padding");
        features.push_back(feature);
    }
    return features;
}

}  // namespace

MLModel::MLModel(const QString& folder, const std::optional<QString>& function) {
    QFile file(folder + QStringLiteral("/model.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw Error("cannot open the compiled model at " + folder.toStdString());
    QJsonParseError parseError{};
    const QJsonObject model = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        throw Error("model.json is not JSON: " + parseError.errorString().toStdString());
    if (function) {
        const QJsonArray functions = model.value(QStringLiteral("functions")).toArray();
        if (!functions.contains(QJsonValue(*function)))
            throw Error("the model has no function '" + function->toStdString() + "'");
    }
    m_inputs = mlFeatures(model.value(QStringLiteral("inputs")).toArray());
    m_outputs = mlFeatures(model.value(QStringLiteral("outputs")).toArray());
    for (const QJsonValue& value : model.value(QStringLiteral("ops")).toArray()) {
        const QJsonObject object = value.toObject();
        Op op{object.value(QStringLiteral("op")).toString(), object.value(QStringLiteral("from")).toString(),
              object.value(QStringLiteral("to")).toString(), object.value(QStringLiteral("in")).toInteger(0),
              object.value(QStringLiteral("out")).toInteger(0), {}};
        if (op.kind == QStringLiteral("dense")) {
            if (op.in <= 0 || op.out <= 0 || op.in > 65536 || op.out > 65536)
                throw Error("a dense op needs in and out between 1 and 65536");
            QFile weights(folder + QLatin1Char('/') + object.value(QStringLiteral("weights")).toString());
            if (!weights.open(QIODevice::ReadOnly))
                throw Error("cannot open the weights of a dense op");
            const QByteArray bytes = weights.readAll();
            const auto needed = size_t(op.in * op.out + op.out);
            if (size_t(bytes.size()) != needed * 4)
                throw Error("the weights of a dense op have the wrong size");
            op.weights.resize(needed);
            std::memcpy(op.weights.data(), bytes.constData(), needed * 4);
        } else if (op.kind != QStringLiteral("relu")) {
            throw Error("unknown op: " + op.kind.toStdString());
        }
        m_ops.push_back(std::move(op));
    }
}

const MLModel::FeatureDescription* MLModel::input(const QString& name) const {
    for (const FeatureDescription& feature : m_inputs)
        if (feature.name == name)
            return &feature;
    return nullptr;
}

std::map<QString, MLMultiArray> MLModel::predict(const std::map<QString, MLMultiArray>& features) const {
    std::map<QString, MLValue> values;
    for (const FeatureDescription& declared : m_inputs) {
        const auto found = features.find(declared.name);
        if (found == features.end())
            throw Error("missing input '" + declared.name.toStdString() + "'");
        const MLMultiArray& array = found->second;
        bool matches = array.shape().size() == declared.shape.size();
        for (size_t i = 0; matches && i < declared.shape.size(); ++i)
            matches = declared.shape[i] < 0 || declared.shape[i] == array.shape()[i];
        if (!matches)
            throw Error("input '" + declared.name.toStdString() + "' does not have the declared shape");
        MLValue value{array.shape(), std::vector<float>(size_t(array.count()))};
        for (int64_t i = 0; i < array.count(); ++i)
            value.data[size_t(i)] = array.at(i);
        values[declared.name] = std::move(value);
    }
    for (const Op& op : m_ops) {
        const auto found = values.find(op.from);
        if (found == values.end())
            throw Error("an op reads '" + op.from.toStdString() + "', which nothing made");
        MLValue source = found->second;
        if (op.kind == QStringLiteral("relu")) {
            for (float& v : source.data)
                v = v > 0 ? v : 0;
            values[op.to] = std::move(source);
            continue;
        }
        if (source.shape.empty() || source.shape.back() != op.in)
            throw Error("a dense op expects rows of " + std::to_string(op.in));
        const size_t rows = source.data.size() / size_t(op.in);
        MLValue result{source.shape, std::vector<float>(rows * size_t(op.out))};
        result.shape.back() = op.out;
        const float* bias = op.weights.data() + op.in * op.out;
        for (size_t r = 0; r < rows; ++r)
            for (int64_t o = 0; o < op.out; ++o) {
                float sum = bias[o];
                for (int64_t i = 0; i < op.in; ++i)
                    sum += source.data[r * size_t(op.in) + size_t(i)] * op.weights[size_t(i * op.out + o)];
                result.data[r * size_t(op.out) + size_t(o)] = sum;
            }
        values[op.to] = std::move(result);
    }
    std::map<QString, MLMultiArray> outputs;
    for (const FeatureDescription& declared : m_outputs) {
        const auto found = values.find(declared.name);
        if (found == values.end())
            continue;
        MLMultiArray array(found->second.shape, declared.dataType, declared.rowPadding);
        for (int64_t i = 0; i < array.count(); ++i)
            array.set(i, found->second.data[size_t(i)]);
        outputs.emplace(declared.name, std::move(array));
    }
    return outputs;
}
