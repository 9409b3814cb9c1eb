#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <optional>

// One accessible object of a program.
struct AtSpiNode {
    QString service;
    QString path;
};

// A client of the accessibility bus speaking the AT-SPI interfaces with
// QtDBus: finds a program's objects by name and role, reads them and acts on
// them as an assistive tool would. A Qt program shows up when it runs with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the session bus of the bus launcher.
class AtSpiClient {
public:
    explicit AtSpiClient(const QString& address);
    ~AtSpiClient();
    AtSpiClient(const AtSpiClient&) = delete;
    AtSpiClient& operator=(const AtSpiClient&) = delete;

    bool connected() const { return m_bus.isConnected(); }

    // The program's application object: the root named one of `apps`.
    std::optional<AtSpiNode> application(const QStringList& apps);

    QString name(const AtSpiNode& node);
    QString description(const AtSpiNode& node);
    QString role(const AtSpiNode& node);
    QList<AtSpiNode> children(const AtSpiNode& node);
    // Every object under `node`, depth first.
    QList<AtSpiNode> all(const AtSpiNode& node, int depth = 0);
    std::optional<AtSpiNode> find(const AtSpiNode& under, const QString& name, const QString& role = QString());
    // The object's first action (a button's press, a menu item's trigger).
    bool doAction(const AtSpiNode& node);
    bool setText(const AtSpiNode& node, const QString& text);
    // Names and roles of everything under `node`, for failure messages.
    QString describe(const AtSpiNode& node);
    // The object's text, when it has the Text interface.
    QString text(const AtSpiNode& node);

private:
    QString property(const AtSpiNode& node, const QString& which);
    QDBusMessage send(const AtSpiNode& node, const QString& interface, const QString& method,
                      const QVariantList& arguments);

    QString m_name;
    QDBusConnection m_bus;
};

// The accessibility bus of a private session: at-spi-bus-launcher on the
// session bus at `sessionAddress`. `address` is empty when it gave none.
struct AccessibilityBus {
    QTemporaryDir runtime;
    QProcess launcher;
    QString address;

    explicit AccessibilityBus(const QString& sessionAddress);
    ~AccessibilityBus();
};
