#include "PrivateDBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

QStringList listNames(const QDBusConnection& bus) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const QDBusReply<QStringList> reply = bus.call(call);
    EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    return reply.value();
}

TEST(PrivateDBus, IsARealBusThatOthersSee) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/outer-bus");
    qint64 pid = 0;
    {
        PrivateDBus bus;
        pid = bus.pid();
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), bus.address().toUtf8());
        EXPECT_TRUE(bus.address().startsWith(QStringLiteral("unix:"))) << bus.address().toStdString();

        QDBusConnection owner = bus.connection();
        ASSERT_TRUE(owner.registerService(QStringLiteral("com.quillory.TestProbe")));
        const QStringList names = listNames(bus.connection());
        EXPECT_TRUE(names.contains(QStringLiteral("com.quillory.TestProbe")));
        EXPECT_TRUE(names.contains(owner.baseService()));

        // Nothing is activated on demand: the desktop's services stay out of tests.
        const QDBusReply<void> start =
            owner.interface()->startService(QStringLiteral("org.freedesktop.Notifications"));
        EXPECT_FALSE(start.isValid());
    }
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/outer-bus");
    EXPECT_FALSE(::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(PrivateDBus, TwoBusesAreApartAndAnUnsetAddressStaysUnset) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        PrivateDBus first;
        PrivateDBus second;
        EXPECT_NE(first.address(), second.address());
        ASSERT_TRUE(first.connection().registerService(QStringLiteral("com.quillory.OnlyFirst")));
        EXPECT_FALSE(listNames(second.connection()).contains(QStringLiteral("com.quillory.OnlyFirst")));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
}

}  // namespace
