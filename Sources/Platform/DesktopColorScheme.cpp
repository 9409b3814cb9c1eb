#include "DesktopColorScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
}  // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {
    m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                  QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // A value that changed while the read was on its way wins over it.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && m_scheme == Scheme::Unknown)
            set(fromPortalValue(reply.arguments().first()));
    });
}

DesktopColorScheme::Scheme DesktopColorScheme::fromPortalValue(const QVariant& value) {
    QVariant inner = value;
    for (int depth = 0; depth < 4 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    if (inner.userType() != QMetaType::UInt) return Scheme::Unknown;
    switch (inner.toUInt()) {
    case 0: return Scheme::NoPreference;
    case 1: return Scheme::Dark;
    case 2: return Scheme::Light;
    default: return Scheme::Unknown;
    }
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != appearance || arguments.at(1).toString() != colorSchemeKey)
        return;
    set(fromPortalValue(arguments.at(2)));
}

void DesktopColorScheme::set(Scheme scheme) {
    if (scheme == m_scheme) return;
    m_scheme = scheme;
    emit changed(scheme);
}

#include "moc_DesktopColorScheme.cpp"
