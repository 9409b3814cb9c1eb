#include "InferenceContext.h"

#include "InferenceCallGroup.h"

namespace {
thread_local std::optional<QString> boundDeviceId;
thread_local std::shared_ptr<InferenceCallGroup> boundCallGroup;
}  // namespace

namespace InferenceContext {

std::optional<QString> deviceId() { return boundDeviceId; }

std::shared_ptr<InferenceCallGroup> callGroup() { return boundCallGroup; }

Binding::Binding(const std::optional<QString>& deviceId) : Binding(deviceId, boundCallGroup) {}

Binding::Binding(const std::optional<QString>& deviceId, std::shared_ptr<InferenceCallGroup> group)
    : m_previousDevice(boundDeviceId), m_previousGroup(boundCallGroup) {
    boundDeviceId = deviceId;
    boundCallGroup = std::move(group);
}

Binding::~Binding() {
    boundDeviceId = m_previousDevice;
    boundCallGroup = std::move(m_previousGroup);
}

void withCallGroup(const std::function<void()>& work) {
    if (boundCallGroup) {
        work();
        return;
    }
    const Binding binding(boundDeviceId, std::make_shared<InferenceCallGroup>());
    work();
}

void withCallGroup(const std::optional<QString>& id, const std::function<void()>& work) {
    if (!id) {
        work();
        return;
    }
    const Binding binding(boundDeviceId, CallGroupRegistry::shared().group(*id));
    work();
}

void endCallGroup(const QString& id) { CallGroupRegistry::shared().end(id); }

}  // namespace InferenceContext
