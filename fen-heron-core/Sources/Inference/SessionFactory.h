#pragma once

#include "CoreMLSession.h"
#include "SDKInfo.h"
#include "StoredModel.h"

#include <memory>

// Opens sessions for callers of the package: a Core ML session, counted for
// usage unless that is off.
std::shared_ptr<InferenceSession> inferenceSession(const QString& modelPath, ComputeUnits computeUnits,
                                                   const std::optional<QString>& functionName, const SDKInfo& sdk);
// Never a session: in-memory models need a runtime this package does not ship.
std::shared_ptr<InferenceSession> inferenceSession(const QByteArray& modelBytes, const SDKInfo& sdk);
// The file `model` of a stored model.
std::shared_ptr<InferenceSession> inferenceSession(const StoredModel& stored, const QString& model,
                                                   ComputeUnits computeUnits,
                                                   const std::optional<QString>& functionName, const SDKInfo& sdk);
