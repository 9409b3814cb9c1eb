#include "FakeTrayHost.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <stdexcept>

namespace {
const QString trayWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString trayWatcherPath = QStringLiteral("/StatusNotifierWatcher");

QList<FakeTrayHost::MenuEntry> trayLayoutChildren(const QDBusArgument& layout) {
    QList<FakeTrayHost::MenuEntry> entries;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument childLayout = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        childLayout.beginStructure();
        childLayout >> childId >> childProperties;
        childLayout.beginArray();
        while (!childLayout.atEnd()) {
            QDBusVariant ignored;
            childLayout >> ignored;
        }
        childLayout.endArray();
        childLayout.endStructure();
        FakeTrayHost::MenuEntry entry;
        entry.id = childId;
        entry.label = childProperties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_'));
        entry.enabled = childProperties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = childProperties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        entries.append(entry);
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}
}  // namespace

FakeTrayHost::FakeTrayHost(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    if (!m_connection.registerObject(trayWatcherPath, this,
                                     QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals |
                                         QDBusConnection::ExportAllProperties))
        throw std::runtime_error("cannot register the tray watcher object");
    if (!m_connection.registerService(trayWatcherName)) throw std::runtime_error("the tray watcher name is taken");
}

FakeTrayHost::~FakeTrayHost() {
    m_connection.unregisterService(trayWatcherName);
    m_connection.unregisterObject(trayWatcherPath);
}

void FakeTrayHost::RegisterStatusNotifierItem(const QString& service) {
    // Qt registers with its bus name; the item lives at /StatusNotifierItem.
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    m_items.append(name);
    emit StatusNotifierItemRegistered(name);
}

void FakeTrayHost::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

QString FakeTrayHost::menuPath() const {
    if (m_items.isEmpty()) return {};
    QDBusMessage get = QDBusMessage::createMethodCall(m_items.first(), QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = m_connection.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.value<QDBusObjectPath>().path();
}

QList<FakeTrayHost::MenuEntry> FakeTrayHost::menu() const {
    const QString path = menuPath();
    if (path.isEmpty()) return {};
    QDBusMessage call = QDBusMessage::createMethodCall(m_items.first(), path, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
    return trayLayoutChildren(reply.arguments().at(1).value<QDBusArgument>());
}

bool FakeTrayHost::click(const QString& label) const {
    for (const MenuEntry& entry : menu()) {
        if (entry.label != label) continue;
        QDBusMessage event = QDBusMessage::createMethodCall(m_items.first(), menuPath(),
                                                            QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return m_connection.send(event);
    }
    return false;
}

bool FakeTrayHost::activate(int x, int y) const {
    if (m_items.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(m_items.first(), QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    call << x << y;
    return m_connection.send(call);
}

#include "moc_FakeTrayHost.cpp"
