#include "PrivateDBus.h"

#include <QDBusError>
#include <QFile>
#include <QUuid>

namespace {

const char* const kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

// A session bus of our own: a socket in the test's folder, no service
// directories (nothing gets activated), anyone of this user may own names.
QByteArray configuration(const QString& socketDir) {
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <keep_umask/>\n"
               "  <listen>unix:dir=")
           + socketDir.toUtf8().toPercentEncoding("/")
           + QByteArrayLiteral(
               "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n");
}

}  // namespace

PrivateDBus::PrivateDBus() {
    if (!m_dir.isValid()) throw ServiceProcess::Error(QStringLiteral("Cannot make a folder for a private D-Bus."));
    const QString configPath = m_dir.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration(m_dir.path())) < 0) {
        throw ServiceProcess::Error(QStringLiteral("Cannot write %1.").arg(configPath));
    }
    config.close();

    m_daemon = std::make_unique<ServiceProcess>(
        QStringLiteral("dbus-daemon"),
        QStringList{QStringLiteral("--config-file=") + configPath, QStringLiteral("--print-address"),
                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    m_address = QString::fromUtf8(m_daemon->readLine());
    if (m_address.isEmpty()) throw ServiceProcess::Error(QStringLiteral("dbus-daemon printed an empty address."));

    if (qEnvironmentVariableIsSet(kAddressVariable)) m_previousAddress = qgetenv(kAddressVariable);
    qputenv(kAddressVariable, m_address.toUtf8());
}

PrivateDBus::~PrivateDBus() {
    for (const QString& name : std::as_const(m_connectionNames)) QDBusConnection::disconnectFromBus(name);
    if (m_previousAddress) {
        qputenv(kAddressVariable, *m_previousAddress);
    } else {
        qunsetenv(kAddressVariable);
    }
    m_daemon->stop();
}

QDBusConnection PrivateDBus::connection() {
    const QString name = QStringLiteral("quillory-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
    m_connectionNames << name;
    if (!bus.isConnected()) {
        throw ServiceProcess::Error(
            QStringLiteral("Cannot connect to the private D-Bus at %1: %2").arg(m_address, bus.lastError().message()));
    }
    return bus;
}
