#include "InferenceSession.h"

#include "InferenceContext.h"

QList<Tensor> InferenceSession::run(const Inputs& inputs, const QStringList& outputs) {
    // No host on Linux provides a device identifier of its own.
    return run(inputs, outputs, InferenceContext::deviceId());
}
