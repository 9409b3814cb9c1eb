#pragma once

#include "ServiceProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// A PulseAudio daemon of the test's own: a temporary runtime folder, no real
// devices, no autospawn, never exits on idle. Its devices:
//   sink "speakers"   the default output (48 kHz stereo)
//   sink "micfeed"    what is played here reaches the virtual microphone
//   source "virtmic"  the default input: "micfeed"'s monitor remapped (48 kHz mono)
//   source "altmic"   a second virtual microphone on "altfeed"
// While it runs, PULSE_SERVER points at it for the whole process (children
// inherit it), and is put back when the object goes. Works as root too: the
// daemon only warns about that.
class PrivatePulseServer {
public:
    static constexpr const char* speakers = "speakers";
    static constexpr const char* micFeed = "micfeed";
    static constexpr const char* virtualMic = "virtmic";
    static constexpr const char* altFeed = "altfeed";
    static constexpr const char* altMic = "altmic";

    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the daemon (again, after stop or crash: same socket) and waits
    // until it answers. False with `error` set when it does not.
    bool start(QString* error = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // TERM, then KILL after `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Gone at once (KILL right after TERM), as a crashing server would go.
    void crash();
    bool isRunning() const;
    // The daemon's process id, 0 when it does not run (to stop it answering
    // with SIGSTOP, as a hung server would).
    qint64 pid() const;

    QString serverString() const;  // "unix:" + socket path
    QString runtimeDir() const { return m_dir.path(); }
    QString log() const;

    // Runs pactl against this server; false when it fails or takes too long.
    bool pactl(const QStringList& arguments, QString* output = nullptr) const;
    // Starts paplay of `file` into `sink`; the caller waits for or kills it.
    std::unique_ptr<QProcess> play(const QString& file, const QString& sink) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceProcess> m_daemon;
    QByteArray m_lastLog;
    QByteArray m_savedServer;
    bool m_hadServer = false;
    QByteArray m_savedClientConfig;
    bool m_hadClientConfig = false;
};
