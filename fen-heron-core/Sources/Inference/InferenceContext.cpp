#include "InferenceContext.h"

namespace {
thread_local std::optional<QString> boundDeviceId;
}  // namespace

namespace InferenceContext {

std::optional<QString> deviceId() { return boundDeviceId; }

Binding::Binding(const std::optional<QString>& deviceId) : m_previous(boundDeviceId) { boundDeviceId = deviceId; }

Binding::~Binding() { boundDeviceId = m_previous; }

}  // namespace InferenceContext
