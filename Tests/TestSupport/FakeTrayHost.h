#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A StatusNotifierWatcher with a host, on a test's bus, so that Qt programs
// on that bus show their tray item over D-Bus; and a reader of the item's
// menu (com.canonical.dbusmenu GetLayout) that can click its entries (Event),
// and a left click on the item itself (Activate).
class FakeTrayHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    struct MenuEntry {
        int id = 0;
        QString label;  // without mnemonic marks
        bool enabled = true;
        bool separator = false;
        QString shortcut;
    };

    // Registers "org.kde.StatusNotifierWatcher" on the connection; throws
    // std::runtime_error when the name is taken.
    explicit FakeTrayHost(const QDBusConnection& connection, QObject* parent = nullptr);
    ~FakeTrayHost() override;

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

    // The top level of the first registered item's menu.
    QList<MenuEntry> menu() const;
    // Sends "clicked" for the entry with this label; false when there is none.
    bool click(const QString& label) const;
    // A left click on the first registered item (StatusNotifierItem Activate
    // at x, y); false when there is no item or the message cannot be sent.
    bool activate(int x = 0, int y = 0) const;

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QString menuPath() const;

    QDBusConnection m_connection;
    QStringList m_items;
};
