#include "NotesChangeNotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QThread>

NotesChangeNotifier::NotesChangeNotifier() : m_bus(QDBusConnection::sessionBus()) {}

NotesChangeNotifier& NotesChangeNotifier::shared() {
    static NotesChangeNotifier* const instance = [] {
        auto* made = new NotesChangeNotifier;
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *instance;
}

void NotesChangeNotifier::setBus(const QDBusConnection& bus) {
    std::lock_guard lock(m_mutex);
    m_bus = bus;
}

QDBusConnection NotesChangeNotifier::bus() const {
    std::lock_guard lock(m_mutex);
    return m_bus;
}

void NotesChangeNotifier::post() {
    const QDBusConnection connection = bus();
    if (connection.isConnected()) {
        connection.send(QDBusMessage::createSignal(QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                                                   QString::fromLatin1(signalName)));
    }
    // Queued even on the GUI thread, so a receiver never runs inside the writer's call.
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(this, [this] { emit notesDidChange(); }, Qt::QueuedConnection);
    } else {
        emit notesDidChange();
    }
}

#include "moc_NotesChangeNotifier.cpp"
