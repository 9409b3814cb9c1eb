#pragma once

#include "InferenceSession.h"
#include "MLModel.h"

#include <memory>
#include <mutex>

enum class ComputeUnits { all, cpuAndNeuralEngine, cpuOnly };

// A compiled model run on the reference CPU backend. Input arrays are kept
// between runs and rebuilt only when names, shapes or types change; runs on
// one session are strictly one after another.
class CoreMLSession : public InferenceSession {
public:
    enum class MLComputeUnits { all, cpuAndNeuralEngine, cpuOnly, cpuAndGPU };

    CoreMLSession(const QString& modelPath, ComputeUnits computeUnits,
                  const std::optional<QString>& functionName = std::nullopt);

    // FHL_COREML_COMPUTE_UNITS, when it names a known setting, wins.
    static MLComputeUnits configuration(ComputeUnits requested);
    MLComputeUnits computeUnits() const { return m_units; }

    using InferenceSession::run;
    QList<Tensor> run(const Inputs& inputs, const QStringList& outputs,
                      const std::optional<QString>& deviceId) override;
    std::optional<int64_t> inputWidth(const QString& name) const override;

    // How many times the input arrays were built, for tests of the reuse.
    int cacheBuilds() const { return m_cacheBuilds; }

    struct RowLayout {
        int64_t count = 0;
        int64_t length = 0;
        int64_t stride = 0;
    };
    static std::optional<RowLayout> rowContiguousLayout(const MLMultiArray& array);
    static Tensor readTensor(const MLMultiArray& array);

private:
    MLMultiArray::DataType dataType(const Tensor& tensor, const QString& name) const;
    bool cacheMatches(const Inputs& inputs) const;
    static void write(const Tensor& tensor, MLMultiArray& array);

    std::unique_ptr<MLModel> m_model;
    MLComputeUnits m_units;
    std::mutex m_lock;
    std::map<QString, MLMultiArray> m_inArrays;
    bool m_provider = false;
    int m_cacheBuilds = 0;
};
