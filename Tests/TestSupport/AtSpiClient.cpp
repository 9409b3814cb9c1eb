#include "AtSpiClient.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <atomic>
#include <functional>

namespace {

bool atSpiWait(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString atSpiConnectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("a11y-client-%1").arg(next++);
}

}  // namespace

AtSpiClient::AtSpiClient(const QString& address)
    : m_name(atSpiConnectionName()), m_bus(QDBusConnection::connectToBus(address, m_name)) {}

AtSpiClient::~AtSpiClient() { QDBusConnection::disconnectFromBus(m_name); }

std::optional<AtSpiNode> AtSpiClient::application(const QStringList& apps) {
    const QStringList names = m_bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(u':')) continue;
        const AtSpiNode root{name, QStringLiteral("/org/a11y/atspi/accessible/root")};
        if (apps.contains(this->name(root))) return root;
    }
    return std::nullopt;
}

QString AtSpiClient::name(const AtSpiNode& node) { return property(node, QStringLiteral("Name")); }

QString AtSpiClient::description(const AtSpiNode& node) { return property(node, QStringLiteral("Description")); }

QString AtSpiClient::role(const AtSpiNode& node) {
    const QDBusMessage reply = send(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"), {});
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

QList<AtSpiNode> AtSpiClient::children(const AtSpiNode& node) {
    QList<AtSpiNode> list;
    const QDBusMessage reply = send(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"), {});
    if (reply.arguments().isEmpty()) return list;
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        list.append({service, path.path()});
    }
    array.endArray();
    return list;
}

QList<AtSpiNode> AtSpiClient::all(const AtSpiNode& node, int depth) {
    QList<AtSpiNode> found;
    if (depth > 40) return found;
    for (const AtSpiNode& child : children(node)) {
        found.append(child);
        found.append(all(child, depth + 1));
    }
    return found;
}

std::optional<AtSpiNode> AtSpiClient::find(const AtSpiNode& under, const QString& name, const QString& role) {
    for (const AtSpiNode& node : all(under))
        if (this->name(node) == name && (role.isEmpty() || this->role(node) == role)) return node;
    return std::nullopt;
}

bool AtSpiClient::doAction(const AtSpiNode& node) {
    const QDBusMessage reply = send(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

bool AtSpiClient::setText(const AtSpiNode& node, const QString& text) {
    const QDBusMessage reply =
        send(node, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {text});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

QString AtSpiClient::describe(const AtSpiNode& node) {
    QStringList lines;
    for (const AtSpiNode& child : all(node)) lines << role(child) + QStringLiteral(": ") + name(child);
    return lines.join(u'\n');
}

QString AtSpiClient::text(const AtSpiNode& node) {
    const QDBusMessage reply = send(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first().toString()
                                                                                      : QString();
}

QString AtSpiClient::property(const AtSpiNode& node, const QString& which) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.atspi.Accessible") << which;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QDBusMessage AtSpiClient::send(const AtSpiNode& node, const QString& interface, const QString& method,
                               const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    call.setArguments(arguments);
    return m_bus.call(call, QDBus::Block, 3000);
}

AccessibilityBus::AccessibilityBus(const QString& sessionAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    const QString connection = atSpiConnectionName();
    QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, connection);
    atSpiWait(
        [&] {
            const QDBusMessage reply =
                session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                             QDBus::Block, 1000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                address = reply.arguments().first().toString();
            return !address.isEmpty();
        },
        15000);
    QDBusConnection::disconnectFromBus(connection);
}

AccessibilityBus::~AccessibilityBus() {
    launcher.terminate();
    if (!launcher.waitForFinished(5000)) launcher.kill();
    launcher.waitForFinished(2000);
}
