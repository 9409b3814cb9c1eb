#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

struct pa_mainloop_api;
struct pa_io_event;

// Tells when a sound server's socket appears, so a connection retried seldom
// while no server listens is tried again as soon as one starts. It watches
// the folders on the way to each socket the client library would try
// (inotify), waiting for the next name on that way, and wakes for nothing
// else. Lives on the connection's loop thread, under its lock.
class PulseSocketWatch {
public:
    // `appeared` runs on the loop's thread when one of the sockets exists
    // after a change on its way.
    PulseSocketWatch(pa_mainloop_api* api, std::function<void()> appeared);
    ~PulseSocketWatch();
    PulseSocketWatch(const PulseSocketWatch&) = delete;
    PulseSocketWatch& operator=(const PulseSocketWatch&) = delete;

    // Watches the sockets the environment names now; a watch of the same
    // sockets goes on as it is.
    void arm();
    void disarm();
    bool armed() const { return m_fd >= 0; }

    // The local sockets a client tries: those `server` (PULSE_SERVER) names,
    // else "native" in `runtimePath` (PULSE_RUNTIME_PATH), else in the
    // "pulse" folder of `runtimeDir` (XDG_RUNTIME_DIR). Servers reached over
    // the network have no socket to watch.
    static QStringList socketPaths(const QString& server, const QString& runtimePath, const QString& runtimeDir);

private:
    void watch(const QStringList& sockets);
    void onEvents();

    pa_mainloop_api* m_api;
    std::function<void()> m_appeared;
    QStringList m_sockets;
    int m_fd = -1;
    pa_io_event* m_event = nullptr;
    std::map<int, QStringList> m_awaited;  // a watched folder to the names on the way it waits for
};
