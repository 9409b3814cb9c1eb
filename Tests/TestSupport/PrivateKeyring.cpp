#include "PrivateKeyring.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

// GLib names a struct member after Qt's `signals` keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");

// libsecret talks over GLib's shared session-bus connection, which by default
// raises SIGTERM in the process when its bus goes away; this bus goes before
// the test process does. The connection is made here, to the private bus, and
// held (GLib keeps its shared connection only while someone holds it).
GDBusConnection* glibSessionBusKeptOnClose() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        const QString reason = QString::fromUtf8(error ? error->message : "unknown");
        if (error) g_error_free(error);
        throw ServiceProcess::Error(QStringLiteral("Cannot open GLib's connection to the private bus: %1").arg(reason));
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// Waits, without a fixed sleep, until the name has an owner on the bus.
bool waitForBusName(QDBusConnection bus, const QString& name, std::chrono::milliseconds limit) {
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (bus.interface()->isServiceRegistered(name)) return true;
    loop.exec();
    return bus.interface()->isServiceRegistered(name);
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
    if (!m_home.isValid()) throw ServiceProcess::Error(QStringLiteral("Cannot make a home folder for a private keyring."));
    const QString runtime = m_home.filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw ServiceProcess::Error(QStringLiteral("Cannot make the runtime folder %1.").arg(runtime));
    }
    // The login keyring's password: an empty line, read until standard input ends.
    const QString password = m_home.filePath(QStringLiteral("password"));
    QFile passwordFile(password);
    if (!passwordFile.open(QIODevice::WriteOnly) || passwordFile.write("\n") != 1) {
        throw ServiceProcess::Error(QStringLiteral("Cannot write %1.").arg(password));
    }
    passwordFile.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                QStringLiteral("GNOME_KEYRING_CONTROL"), QStringLiteral("SSH_AUTH_SOCK")}) {
        environment.remove(name);
    }
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());

    m_daemon = std::make_unique<ServiceProcess>(
        QStringLiteral("gnome-keyring-daemon"),
        QStringList{QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
        environment, password);
    m_glibBus = glibSessionBusKeptOnClose();
    if (!waitForBusName(m_bus.connection(), kSecretServiceName, std::chrono::seconds(20))) {
        g_object_unref(m_glibBus);
        throw ServiceProcess::Error(
            QStringLiteral("gnome-keyring-daemon did not offer %1 on the private bus within 20 s%2. Its errors: %3")
                .arg(kSecretServiceName, m_daemon->isRunning() ? QString() : QStringLiteral(" (it exited)"),
                     QString::fromUtf8(m_daemon->errorOutput().trimmed())));
    }
}

PrivateKeyring::~PrivateKeyring() {
    m_daemon->stop();
    g_object_unref(m_glibBus);
}

QString PrivateKeyring::keyringFolder() const { return m_home.filePath(QStringLiteral(".local/share/keyrings")); }
