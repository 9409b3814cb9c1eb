#pragma once

#include "Tensor.h"

#include <QMap>

#include <optional>

// What every kind of session does: run named inputs to the wanted outputs.
class InferenceSession {
public:
    using Inputs = QMap<QString, Tensor>;

    virtual ~InferenceSession() = default;

    // One tensor per wanted output, in that order.
    virtual QList<Tensor> run(const Inputs& inputs, const QStringList& outputs,
                              const std::optional<QString>& deviceId) = 0;
    // With the device bound to this thread's inference context, if any.
    QList<Tensor> run(const Inputs& inputs, const QStringList& outputs);
    virtual std::optional<int64_t> inputWidth(const QString&) const { return std::nullopt; }
};
