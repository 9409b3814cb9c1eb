#include "SingleInstance.h"

#include "Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

SingleInstance::SingleInstance(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

SingleInstance::~SingleInstance() {
    if (!m_owner) return;
    m_bus.unregisterObject(objectPath());
    m_bus.unregisterService(serviceName());
}

SingleInstance::Role SingleInstance::claim() {
    if (!m_bus.isConnected()) return Role::NoBus;
    if (m_bus.registerService(serviceName())) {
        m_owner = true;
        m_bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);
        return Role::Principal;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName(), objectPath(), serviceName(), QStringLiteral("Activate"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        Log::line(QStringLiteral("the running Quillory did not answer: %1").arg(reply.errorMessage()));
    return Role::Secondary;
}

void SingleInstance::Activate() { emit activateRequested(); }

#include "moc_SingleInstance.cpp"
