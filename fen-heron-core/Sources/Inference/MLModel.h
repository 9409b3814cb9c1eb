#pragma once

#include "MLMultiArray.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

// The reference CPU backend's model: a ".mlmodelc" folder with "model.json"
// (inputs, outputs, named functions, ops) and float32 weight files.
class MLModel {
public:
    struct FeatureDescription {
        QString name;
        MLMultiArray::DataType dataType = MLMultiArray::DataType::float32;
        std::vector<int64_t> shape;  // -1 for a free dimension
        int64_t rowPadding = 0;      // outputs only
    };

    // What the backend itself refuses: a broken model folder or a bad input.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Loads the folder; `function` must be one the model names.
    MLModel(const QString& folder, const std::optional<QString>& function);

    const std::vector<FeatureDescription>& inputs() const { return m_inputs; }
    const std::vector<FeatureDescription>& outputs() const { return m_outputs; }
    const FeatureDescription* input(const QString& name) const;

    std::map<QString, MLMultiArray> predict(const std::map<QString, MLMultiArray>& features) const;

private:
    struct Op {
        QString kind;  // "dense" or "relu"
        QString from;
        QString to;
        int64_t in = 0;
        int64_t out = 0;
        std::vector<float> weights;  // in x out, then out biases
    };

    std::vector<FeatureDescription> m_inputs;
    std::vector<FeatureDescription> m_outputs;
    std::vector<Op> m_ops;
};
