#pragma once

#include "PrivateDBus.h"
#include "ServiceProcess.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

// A Secret Service of a test's own: a private session bus (DBUS_SESSION_BUS_ADDRESS
// points at it while the object lives) and gnome-keyring-daemon serving only
// secrets, with HOME, the XDG folders and the runtime folder in a temporary
// folder. Its login keyring is created unlocked (empty password) and is the
// default collection. Daemon, bus and keyring folder go with the object.
//
// libsecret keeps the first session bus it opens for the whole process, so a
// test binary should use one keyring, made before its first secret request.
class PrivateKeyring {
public:
    // Throws ServiceProcess::Error, saying what failed, when the daemon cannot
    // start or does not offer the Secret Service in time.
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const QString& busAddress() const { return m_bus.address(); }
    QString home() const { return m_home.path(); }
    QString keyringFolder() const;

private:
    QTemporaryDir m_home;
    PrivateDBus m_bus;
    std::unique_ptr<ServiceProcess> m_daemon;
    struct _GDBusConnection* m_glibBus = nullptr;
};
