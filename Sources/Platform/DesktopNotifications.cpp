#include "DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace {
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QString applicationName, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationName(std::move(applicationName)) {
    m_bus.connect(QString(), QString::fromLatin1(path), notificationsInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString(), QString::fromLatin1(path), notificationsInterface, QStringLiteral("NotificationClosed"),
                  this, SLOT(onClosed(uint, uint)));
    const QDBusMessage capabilities = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                                     notificationsInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(capabilities, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isValid()) m_markup = reply.value().contains(QStringLiteral("body-markup"));
        watcher->deleteLater();
    });
}

DesktopNotifications::~DesktopNotifications() {
    m_bus.disconnect(QString(), QString::fromLatin1(path), notificationsInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    m_bus.disconnect(QString(), QString::fromLatin1(path), notificationsInterface, QStringLiteral("NotificationClosed"),
                     this, SLOT(onClosed(uint, uint)));
}

QString DesktopNotifications::escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') out += QStringLiteral("&amp;");
        else if (c == u'<') out += QStringLiteral("&lt;");
        else if (c == u'>') out += QStringLiteral("&gt;");
        else out += c;
    }
    return out;
}

void DesktopNotifications::post(const Request& request) {
    QVariantMap hints;
    if (request.sound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else hints.insert(QStringLiteral("suppress-sound"), true);
    // Until the service says otherwise, assume it reads markup: escaped text
    // shown plainly is only untidy, markup read from a label is not ours to show.
    const QString body = m_markup.value_or(true) ? escapeMarkup(request.body) : request.body;
    const uint replaces = m_delivered.contains(request.key) ? m_delivered.value(request.key).id : 0;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       notificationsInterface, QStringLiteral("Notify"));
    call << m_applicationName << replaces << QString() << request.title << body << request.actions << hints
         << int(-1);
    m_inFlight[request.key] += 1;
    m_withdrawnInFlight.remove(request.key);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    const QString key = request.key;
    const QString stamp = request.stamp;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key, stamp] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (--m_inFlight[key] <= 0) m_inFlight.remove(key);
        if (!reply.isValid()) {
            emit posted(key, false);
            return;
        }
        m_delivered.insert(key, Delivered{reply.value(), stamp});
        if (m_withdrawnInFlight.contains(key) && !m_inFlight.contains(key)) {
            m_withdrawnInFlight.remove(key);
            withdraw(key);
        }
        emit posted(key, true);
    });
}

void DesktopNotifications::withdraw(const QString& key) {
    if (m_inFlight.contains(key)) m_withdrawnInFlight.insert(key);
    const auto it = m_delivered.find(key);
    if (it == m_delivered.end()) return;
    const uint id = it->id;
    m_delivered.erase(it);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       notificationsInterface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call, 5000);
}

std::optional<uint> DesktopNotifications::serverId(const QString& key) const {
    const auto it = m_delivered.find(key);
    if (it == m_delivered.end()) return std::nullopt;
    return it->id;
}

std::optional<QString> DesktopNotifications::keyFor(uint id) const {
    for (auto it = m_delivered.begin(); it != m_delivered.end(); ++it) {
        if (it->id == id) return it.key();
    }
    return std::nullopt;
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    const std::optional<QString> key = keyFor(id);
    if (!key) return;
    emit actionInvoked(*key, action, m_delivered.value(*key).stamp);
}

void DesktopNotifications::onClosed(uint id, uint) {
    if (const std::optional<QString> key = keyFor(id)) m_delivered.remove(*key);
}

#include "moc_DesktopNotifications.cpp"
