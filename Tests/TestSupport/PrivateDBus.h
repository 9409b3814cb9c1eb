#pragma once

#include "ServiceProcess.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A private D-Bus session bus for one test. While the object lives,
// DBUS_SESSION_BUS_ADDRESS points at it (for the code under test and the
// children it starts); the previous value comes back, and the daemon is
// stopped, when it goes. The bus activates no services, so nothing of the
// desktop is started by a test.
//
// Qt opens QDBusConnection::sessionBus() once per process and keeps it, so a
// test should hand the code under test connection() rather than rely on
// sessionBus().
class PrivateDBus {
public:
    // Throws ServiceProcess::Error when the daemon cannot start.
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    const QString& address() const { return m_address; }
    qint64 pid() const { return m_daemon->pid(); }

    // A new connection to this bus, closed when the object goes. Throws
    // ServiceProcess::Error when it cannot connect.
    QDBusConnection connection();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceProcess> m_daemon;
    QString m_address;
    std::optional<QByteArray> m_previousAddress;
    QStringList m_connectionNames;
};
