#include "LifecycleObserver.h"

#include <QCoreApplication>

#include <map>
#include <memory>
#include <mutex>

namespace {

struct LifecycleCentre {
    std::mutex mutex;
    int64_t next = 0;
    std::map<int64_t, std::pair<QString, std::shared_ptr<std::function<void()>>>> observers;
    bool quitConnected = false;
};

LifecycleCentre& lifecycleCentre() {
    static LifecycleCentre centre;
    return centre;
}

}  // namespace

const QStringList& LifecycleObserver::names() {
    static const QStringList all{QStringLiteral("NSApplicationWillResignActiveNotification"),
                                 QStringLiteral("NSApplicationWillTerminateNotification")};
    return all;
}

void LifecycleObserver::post(const QString& name) {
    std::vector<std::shared_ptr<std::function<void()>>> called;
    {
        std::lock_guard guard(lifecycleCentre().mutex);
        for (const auto& [token, entry] : lifecycleCentre().observers)
            if (entry.first == name)
                called.push_back(entry.second);
    }
    for (const auto& function : called)
        (*function)();
}

LifecycleObserver::LifecycleObserver(std::function<void()> onBackground) {
    auto& centre = lifecycleCentre();
    const auto shared = std::make_shared<std::function<void()>>(std::move(onBackground));
    std::lock_guard guard(centre.mutex);
    if (!centre.quitConnected && QCoreApplication::instance()) {
        centre.quitConnected = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { post(names().last()); });
    }
    for (const QString& name : names()) {
        const int64_t token = ++centre.next;
        centre.observers.emplace(token, std::make_pair(name, shared));
        m_tokens.append(token);
    }
}

LifecycleObserver::~LifecycleObserver() {
    std::lock_guard guard(lifecycleCentre().mutex);
    for (int64_t token : m_tokens)
        lifecycleCentre().observers.erase(token);
}
