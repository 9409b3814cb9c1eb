#pragma once

// A notification server for tests: owns "org.freedesktop.Notifications" on
// the bus it is given, records every call and emits ActionInvoked on demand.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notified {
        QString app;
        uint replaces = 0;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };

    explicit FakeNotificationService(QDBusConnection bus, QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("body-markup")})
        : m_bus(std::move(bus)), m_capabilities(std::move(capabilities)) {
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                       m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                            QDBusConnection::ExportAllSlots);
    }
    ~FakeNotificationService() override {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
    bool registered() const { return m_registered; }

    void invoke(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }

    std::vector<Notified> notified;
    std::vector<uint> closed;

public slots:
    QStringList GetCapabilities() { return m_capabilities; }
    uint Notify(const QString& app, uint replaces, const QString&, const QString& title, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        const uint id = replaces ? replaces : ++m_lastId;
        notified.push_back({app, replaces, title, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetServerInformation() { return {}; }

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_registered = false;
    uint m_lastId = 40;
};
