#include "DownloadCoordinator.h"

#include "ModelStoreError.h"

#include <exception>
#include <optional>

struct DownloadCoordinator::Flight {
    QString request;
    bool done = false;
    std::optional<StoredModel> model;
    std::exception_ptr failure;
    std::condition_variable_any finished;
};

DownloadCoordinator& DownloadCoordinator::shared() {
    static DownloadCoordinator coordinator;
    return coordinator;
}

StoredModel DownloadCoordinator::run(const QString& location, const QString& request, const Work& work,
                                     std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const std::shared_ptr<Flight> running = m_inFlight.value(location);
        if (!running)
            break;
        if (!running->finished.wait(lock, stop, [&] { return running->done; }))
            throw ModelStoreError::stopped(QStringLiteral("waiting for ") + location);
        if (running->request == request) {
            if (running->failure)
                std::rethrow_exception(running->failure);
            return *running->model;
        }
    }
    auto flight = std::make_shared<Flight>();
    flight->request = request;
    m_inFlight.insert(location, flight);
    lock.unlock();

    std::optional<StoredModel> model;
    std::exception_ptr failure;
    try {
        model.emplace(work());
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    flight->model = model;
    flight->failure = failure;
    flight->done = true;
    m_inFlight.remove(location);
    flight->finished.notify_all();
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
    return *model;
}
