#include "NotesChangedBus.h"

#include <QDBusMessage>

NotesChangedBus::NotesChangedBus(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    if (m_connection.isConnected())
        m_listening = m_connection.connect(QString(), QString(), interfaceName(), signalName(), this,
                                           SLOT(onSignal(QDBusMessage)));
}

NotesChangedBus::~NotesChangedBus() {
    if (m_listening)
        m_connection.disconnect(QString(), QString(), interfaceName(), signalName(), this, SLOT(onSignal(QDBusMessage)));
}

void NotesChangedBus::onSignal(const QDBusMessage& message) {
    if (message.service() == m_connection.baseService()) return;
    emit notesChanged();
}

#include "moc_NotesChangedBus.cpp"
