#pragma once

#include "StoredModel.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

// Makes downloads single-flight per cache location. A caller asking for the
// same thing (equal `request`) joins the running work and shares its outcome;
// a caller asking for something else at that location waits for the run to
// end and then runs its own work, so two runs never write one folder.
class DownloadCoordinator {
public:
    using Work = std::function<StoredModel()>;

    static DownloadCoordinator& shared();

    // `location` should already be a cleaned absolute path. A stop ends the
    // wait for another run with ModelStoreError::stopped.
    StoredModel run(const QString& location, const QString& request, const Work& work, std::stop_token stop = {});

private:
    struct Flight;

    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Flight>> m_inFlight;
};
