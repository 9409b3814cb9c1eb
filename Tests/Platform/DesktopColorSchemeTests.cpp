#include "DesktopColorScheme.h"
#include "PrivateDBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

using Scheme = DesktopColorScheme::Scheme;

// The settings portal as a desktop runs it: Read answers the value wrapped in
// a second variant, as the portal's first version of the call does.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    FakeSettingsPortal(QDBusConnection connection, uint colorScheme) : m_connection(connection), m_value(colorScheme) {
        m_connection.registerObject(QString::fromLatin1(DesktopColorScheme::path), this,
                                    QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
        m_connection.registerService(QString::fromLatin1(DesktopColorScheme::service));
    }
    void change(const QString& group, const QString& key, uint value) {
        if (key == QLatin1String("color-scheme")) m_value = value;
        emit SettingChanged(group, key, QDBusVariant(value));
    }

public slots:
    Q_SCRIPTABLE QDBusVariant Read(const QString& group, const QString& key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return {};
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_value)));
    }

signals:
    Q_SCRIPTABLE void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection m_connection;
    uint m_value;
};

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(DesktopColorSchemeTest, ReadsThePortalsValueAndFollowsItsChanges) {
    struct Case {
        uint first;
        Scheme read;
        uint second;
        Scheme followed;
    };
    const Case cases[] = {
        {0, Scheme::NoPreference, 1, Scheme::Dark},
        {1, Scheme::Dark, 2, Scheme::Light},
        {2, Scheme::Light, 0, Scheme::NoPreference},
        {9, Scheme::Unknown, 1, Scheme::Dark},
    };
    for (const Case& c : cases) {
        PrivateDBus bus;
        FakeSettingsPortal portal(bus.connection(), c.first);
        DesktopColorScheme scheme(bus.connection());
        QList<Scheme> changed;
        QObject::connect(&scheme, &DesktopColorScheme::changed, [&](Scheme now) { changed.append(now); });
        if (c.read != Scheme::Unknown) {
            ASSERT_TRUE(waitFor([&] { return scheme.scheme() == c.read; })) << c.first;
            EXPECT_EQ(changed.count(), 1);
        }
        // Another key of the same group, then another group's key of the same name: neither counts.
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), c.second);
        portal.change(QStringLiteral("org.example.other"), QStringLiteral("color-scheme"), c.second);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), c.second);
        ASSERT_TRUE(waitFor([&] { return scheme.scheme() == c.followed; })) << c.first << " then " << c.second;
        EXPECT_EQ(changed.last(), c.followed);
        EXPECT_EQ(changed.count(), c.read == Scheme::Unknown ? 1 : 2) << c.first;
    }
}

TEST(DesktopColorSchemeTest, PortalValuesHoweverWrapped) {
    struct Case {
        QVariant value;
        Scheme scheme;
    };
    const QVariant dark = QVariant::fromValue(1u);
    const Case cases[] = {
        {dark, Scheme::Dark},
        {QVariant::fromValue(QDBusVariant(dark)), Scheme::Dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u))))), Scheme::Light},
        {QVariant::fromValue(0u), Scheme::NoPreference},
        {QVariant::fromValue(3u), Scheme::Unknown},
        {QVariant(1), Scheme::Unknown},  // the portal sends an unsigned number; anything else is no answer
        {QVariant(QStringLiteral("dark")), Scheme::Unknown},
        {QVariant(), Scheme::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopColorScheme::fromPortalValue(c.value), c.scheme) << c.value.typeName();
}

}  // namespace

#include "DesktopColorSchemeTests.moc"
