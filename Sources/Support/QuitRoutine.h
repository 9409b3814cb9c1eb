#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

class QSocketNotifier;

// The one way the principal app ends: the process's quit begins
// (ProcessQuit: runs stop their requests and waits, nothing starts a
// server), the registered stops run in order (the capture controller's
// shutdown first, then the servers), then exit 0. Runs once, whoever asks
// first: the tray's quit item, SIGTERM, SIGINT or SIGHUP (logout), or the
// application's aboutToQuit. Once the stops are done, the exit takes at most
// `exitBound`: what still holds it then is left behind.
class QuitRoutine : public QObject {
    Q_OBJECT
public:
    explicit QuitRoutine(QObject* parent = nullptr);
    ~QuitRoutine() override;

    // Stops run in the order they were added; one that throws is logged and
    // the rest still run.
    void addStop(const QString& name, std::function<void()> stop);

    // Catches SIGTERM, SIGINT and SIGHUP and runs the routine on the GUI
    // thread when one arrives.
    void installSignalHandlers();

    // Runs the stops, then asks the event loop to exit with status 0.
    void quit();
    // Runs the stops unless they ran; no exit (for aboutToQuit).
    void runStops();

    bool hasRun() const { return m_ran; }
    // What quit() calls after the stops; QCoreApplication::exit by default,
    // with the bound.
    void setExit(std::function<void(int)> exit) { m_exit = std::move(exit); }

    static constexpr std::chrono::milliseconds exitBound{10'000};

signals:
    void finished();

private:
    void onSignal();

    std::vector<std::pair<QString, std::function<void()>>> m_stops;
    bool m_ran = false;
    std::function<void(int)> m_exit;
    QSocketNotifier* m_notifier = nullptr;
};
