#include "PrivateXServer.h"

#include <QStringList>

PrivateXServer::PrivateXServer(int width, int height) {
    // -displayfd 1: the server picks a free display and prints its number
    // once it accepts connections.
    m_server = std::make_unique<ServiceProcess>(
        QStringLiteral("Xvfb"),
        QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    // Widgets paint in software; GLX would load the GL driver at
                    // every start, half of the server's start-up CPU.
                    QStringLiteral("-extension"), QStringLiteral("GLX"),
                    // Gone with its last client, so a test that dies leaves no server behind.
                    QStringLiteral("-terminate")});
    const QByteArray number = m_server->readLine(std::chrono::seconds(20)).trimmed();
    bool ok = false;
    number.toInt(&ok);
    if (!ok) throw ServiceProcess::Error(QStringLiteral("Xvfb printed no display number: %1").arg(QString::fromUtf8(number)));
    m_display = QStringLiteral(":") + QString::fromUtf8(number);
    if (qEnvironmentVariableIsSet("DISPLAY")) m_previousDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", m_display.toUtf8());
}

PrivateXServer::~PrivateXServer() {
    if (m_previousDisplay)
        qputenv("DISPLAY", *m_previousDisplay);
    else
        qunsetenv("DISPLAY");
    m_server->stop();
}
