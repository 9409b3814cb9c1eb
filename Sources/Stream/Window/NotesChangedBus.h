#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

// The session bus's "NotesDidChange" from other processes. Our own
// broadcasts are left out: this process already heard its in-process signal.
class NotesChangedBus : public QObject {
    Q_OBJECT
public:
    static QString interfaceName() { return QStringLiteral("com.quillory.app"); }
    static QString signalName() { return QStringLiteral("NotesDidChange"); }

    explicit NotesChangedBus(const QDBusConnection& connection, QObject* parent = nullptr);
    ~NotesChangedBus() override;

    bool isListening() const { return m_listening; }

signals:
    void notesChanged();

private slots:
    void onSignal(const QDBusMessage& message);

private:
    QDBusConnection m_connection;
    bool m_listening = false;
};
