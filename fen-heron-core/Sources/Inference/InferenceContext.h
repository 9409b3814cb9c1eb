#pragma once

#include <QString>

#include <optional>

// What the current unit of work is bound to, per thread. Work that hops to
// another thread carries it along with a Binding made there.
namespace InferenceContext {

std::optional<QString> deviceId();

// Binds a device identifier to this thread until the binding ends.
class Binding {
public:
    explicit Binding(const std::optional<QString>& deviceId);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

private:
    std::optional<QString> m_previous;
};

}  // namespace InferenceContext
