#include "InferenceCallGroup.h"

#include "InferenceContext.h"

bool InferenceCallGroup::markCounted(const void* identity) {
    std::lock_guard guard(m_mutex);
    if (m_counted.contains(identity))
        return false;
    m_counted.insert(identity);
    return true;
}

CallGroupRegistry& CallGroupRegistry::shared() {
    static CallGroupRegistry registry;
    return registry;
}

std::shared_ptr<InferenceCallGroup> CallGroupRegistry::group(const QString& id) {
    std::lock_guard guard(m_mutex);
    auto& group = m_groups[id];
    if (!group)
        group = std::make_shared<InferenceCallGroup>();
    return group;
}

void CallGroupRegistry::end(const QString& id) {
    std::lock_guard guard(m_mutex);
    m_groups.remove(id);
}

extern "C" void fhl_call_group_end(const char* id) {
    if (!id)
        return;
    InferenceContext::endCallGroup(QString::fromUtf8(id));
}
