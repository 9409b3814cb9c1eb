#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Watches the application leave the foreground or quit. Notifications go
// through an in-process centre: QCoreApplication::aboutToQuit posts the
// terminate name; hosts (and tests) post the others themselves.
class LifecycleObserver {
public:
    static const QStringList& names();
    // Calls every observer of `name`, on the posting thread.
    static void post(const QString& name);

    // `onBackground` may run on any thread.
    explicit LifecycleObserver(std::function<void()> onBackground);
    ~LifecycleObserver();
    LifecycleObserver(const LifecycleObserver&) = delete;
    LifecycleObserver& operator=(const LifecycleObserver&) = delete;

private:
    QList<int64_t> m_tokens;
};
