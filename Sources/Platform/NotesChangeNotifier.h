#pragma once

#include <QDBusConnection>
#include <QObject>

#include <mutex>

// The one poster of "a note was created or rewritten". Each post sends the
// D-Bus signal NotesDidChange (interface "com.quillory.app", path
// "/com/quillory/app", no arguments) for other processes and emits
// notesDidChange() on the application's thread for this one. Anything that
// only needs to hear about changes connects to notesDidChange() and needs
// nothing else of the program.
class NotesChangeNotifier : public QObject {
    Q_OBJECT
public:
    static inline const char* const interfaceName = "com.quillory.app";
    static inline const char* const objectPath = "/com/quillory/app";
    static inline const char* const signalName = "NotesDidChange";

    // Made on first use, lives until the process ends; it belongs to the
    // thread of the QCoreApplication (the GUI thread) when there is one.
    static NotesChangeNotifier& shared();

    // The bus the signal goes out on; the session bus unless set.
    void setBus(const QDBusConnection& bus);
    QDBusConnection bus() const;

    // From any thread. A bus that is not connected only loses the D-Bus half.
    void post();

signals:
    void notesDidChange();

private:
    NotesChangeNotifier();

    mutable std::mutex m_mutex;
    QDBusConnection m_bus;
};
