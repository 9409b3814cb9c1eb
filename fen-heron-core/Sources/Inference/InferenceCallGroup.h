#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

// One unit of work whose runs count at most once per usage client.
class InferenceCallGroup {
public:
    // True when `identity` was not yet counted in this group.
    bool markCounted(const void* identity);

private:
    std::mutex m_mutex;
    QSet<const void*> m_counted;
};

// Named groups that outlive one operation, ended explicitly.
class CallGroupRegistry {
public:
    static CallGroupRegistry& shared();

    std::shared_ptr<InferenceCallGroup> group(const QString& id);
    void end(const QString& id);

private:
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<InferenceCallGroup>> m_groups;
};

// Ends a named group for a caller across a C boundary; null does nothing.
extern "C" void fhl_call_group_end(const char* id);
