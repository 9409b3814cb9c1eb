#pragma once

#include "OllamaPullProgress.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The download under way or the last one that ended, for the progress rows.
// Pulls write from their own thread; `changed` reaches listeners on the GUI
// thread. A finished download is cleared 4 seconds later.
class OllamaPullStatus : public QObject {
    Q_OBJECT
public:
    explicit OllamaPullStatus(QObject* parent = nullptr);
    // The local language models' pulls from Ollama.
    static OllamaPullStatus& shared();
    // The speech models' downloads from the model hub, shown the same way.
    static OllamaPullStatus& speechModels();

    std::optional<OllamaPullProgress> current() const;
    void update(const OllamaPullProgress& progress);
    // As update; a `done` progress is cleared after `clearAfter` unless
    // another has replaced it.
    void finish(const OllamaPullProgress& progress);

    std::chrono::milliseconds clearAfter{4000};
    // Called on the writing thread with every progress set (tests watch the
    // sequence through it).
    std::function<void(const std::optional<OllamaPullProgress>&)> observer;

signals:
    void changed();

private:
    void set(std::optional<OllamaPullProgress> progress);

    mutable std::mutex m_mutex;
    std::optional<OllamaPullProgress> m_current;
};
