#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class InferenceCallGroup;

// What the current unit of work is bound to, per thread: a device and a call
// group. Work that hops to another thread carries them with a Binding made
// there from the values read before the hop.
namespace InferenceContext {

std::optional<QString> deviceId();
std::shared_ptr<InferenceCallGroup> callGroup();

class Binding {
public:
    explicit Binding(const std::optional<QString>& deviceId);
    Binding(const std::optional<QString>& deviceId, std::shared_ptr<InferenceCallGroup> group);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

private:
    std::optional<QString> m_previousDevice;
    std::shared_ptr<InferenceCallGroup> m_previousGroup;
};

// Runs `work` in the bound group, or in a new one when none is bound.
void withCallGroup(const std::function<void()>& work);
// Runs `work` in the named group; no identifier leaves the binding as it is.
void withCallGroup(const std::optional<QString>& id, const std::function<void()>& work);
void endCallGroup(const QString& id);

}  // namespace InferenceContext
