#include "FileSizeLimit.h"
#include "InMemoryStorage.h"
#include "MessageError.h"
#include "UsageConfig.h"
#include "UserDefaultsStorage.h"
#include "WriteBesideReads.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(UsageConfig, DisabledSwitch) {
    struct Case {
        std::optional<QString> value;
        bool disabled;
    };
    const Case cases[] = {
        {std::nullopt, false},          {QString(""), false},          {QStringLiteral("0"), false},
        {QStringLiteral("1"), true},    {QStringLiteral("false"), true}, {QStringLiteral("00"), true},
        {QStringLiteral(" 0"), true},   {QStringLiteral("no"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Usage::usageDisabled(c.value), c.disabled) << c.value.value_or(QStringLiteral("<unset>")).toStdString();

    qputenv("FHL_USAGE_DISABLED", "0");
    EXPECT_FALSE(Usage::usageDisabled());
    qputenv("FHL_USAGE_DISABLED", "1");
    EXPECT_TRUE(Usage::usageDisabled());
    qunsetenv("FHL_USAGE_DISABLED");
    EXPECT_FALSE(Usage::usageDisabled());
}

TEST(UsageConfig, HostValuesTreatEmptyAsAbsent) {
    qputenv("FHL_APP_ID", "");
    EXPECT_EQ(Usage::hostProvidedAppId(), std::nullopt);
    qputenv("FHL_APP_ID", "com.example.host");
    EXPECT_EQ(Usage::hostProvidedAppId(), QStringLiteral("com.example.host"));
    qunsetenv("FHL_APP_ID");
    EXPECT_EQ(Usage::hostProvidedAppId(), std::nullopt);
    EXPECT_EQ(Usage::hostProvidedDeviceId(), std::nullopt);
    EXPECT_FALSE(Usage::defaultAppIdentifier().isEmpty());
}

TEST(UsageConfig, TimestampText) {
    struct Case {
        int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {86'399'999, "1970-01-01T23:59:59.999Z"},
        {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Usage::iso8601(c.ms), QString::fromLatin1(c.text));
    const int64_t now = Usage::systemNowMs();
    EXPECT_LE(std::abs(now - QDateTime::currentMSecsSinceEpoch()), 1000);
}

TEST(UsageConfig, DeviceIdentifiersAreRandomVersion4) {
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = Usage::generateUUID();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST(UsageState, ParsesOnlyTwoStrictNumbers) {
    struct Case {
        const char* text;
        UsageState expected;
    };
    const Case cases[] = {
        {"5,3", {5, 3}},
        {"-5,-3", {-5, -3}},
        {"+5,3", {5, 3}},
        {"1700000000123,4", {1'700'000'000'123, 4}},
        {"9223372036854775807,-9223372036854775808", {INT64_MAX, INT64_MIN}},
        {"9223372036854775808,1", {}},
        {"1,-9223372036854775809", {}},
        {"99999999999999999999,1", {}},
        {"5,3,1", {}},
        {"5", {}},
        {",3", {}},
        {"5,", {}},
        {"5 ,3", {}},
        {"x,3", {}},
        {"+,3", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        InMemoryStorage store({{UsageStorage::stateKey(QStringLiteral("a"), QStringLiteral("d")), QString::fromLatin1(c.text)}});
        EXPECT_EQ(store.loadState(QStringLiteral("a"), QStringLiteral("d")), c.expected) << c.text;
    }
    EXPECT_EQ((UsageState{-5, 12}).toText(), QStringLiteral("-5,12"));
}

TEST(UsageStorage, DeviceIdentifierIsMadeOnceAndKept) {
    for (const auto& initial : {QHash<QString, QString>{}, QHash<QString, QString>{{UsageStorage::deviceIdKey(), QString()}}}) {
        InMemoryStorage store(initial);
        const QString id = store.persistentDeviceId();
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(store.get(UsageStorage::deviceIdKey()), id);
        EXPECT_EQ(store.persistentDeviceId(), id);
    }
    InMemoryStorage store({{QStringLiteral("k"), QStringLiteral("v")}});
    EXPECT_EQ(store.get(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(store.get(QStringLiteral("x")), std::nullopt);
    store.set(QStringLiteral("x"), QStringLiteral("w"));
    EXPECT_EQ(store.get(QStringLiteral("x")), QStringLiteral("w"));
}

TEST(UsageStorage, StatesLiveUnderTheirScopeAndDeviceInARealSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("usage.conf"));
    UserDefaultsStorage store(path);
    store.saveState({1'700'000'000'123, 4}, QStringLiteral("a"), QStringLiteral("d"));
    const QString id = store.persistentDeviceId();

    UserDefaultsStorage reopened(path);
    EXPECT_EQ(reopened.loadState(QStringLiteral("a"), QStringLiteral("d")), (UsageState{1'700'000'000'123, 4}));
    EXPECT_EQ(reopened.loadState(QStringLiteral("b"), QStringLiteral("d")), UsageState{});
    EXPECT_EQ(reopened.loadState(QStringLiteral("a"), QStringLiteral("e")), UsageState{});
    EXPECT_EQ(reopened.persistentDeviceId(), id);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("ai.fenheron.usage.a.d.state=\"1700000000123,4\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("ai.fenheron.usage.deviceId=" + id.toLatin1())) << text.toStdString();
}

// A full disk (here a file size limit) fails the write loudly and leaves the
// settings file as it was, with nothing left beside it; with room the same
// write goes through and every other value stays.
TEST(UsageStorage, AFullDiskFailsTheWriteAndKeepsTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("usage.conf"));
    UserDefaultsStorage store(path);
    for (int i = 0; i < 100; ++i) store.set(QStringLiteral("other%1").arg(i), QString(80, QLatin1Char('x')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_GT(before.size(), 8192);
    {
        FileSizeLimit limit(4096);
        if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
        EXPECT_THROW(store.set(QStringLiteral("k"), QStringLiteral("v")), MessageError);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == before) << "the old file is whole";
    file.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("usage.conf")});
    EXPECT_EQ(UserDefaultsStorage(path).get(QStringLiteral("k")), std::nullopt);

    store.set(QStringLiteral("k"), QStringLiteral("v"));
    UserDefaultsStorage reopened(path);
    EXPECT_EQ(reopened.get(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(reopened.get(QStringLiteral("other99")), QString(80, QLatin1Char('x')));
}

// A value rewritten to one of the same length at once reads back new, though
// the file's size and time to the millisecond may not have changed.
TEST(UsageStorage, AQuickSameSizeRewriteReadsBackNew) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("usage.conf"));
    UserDefaultsStorage store(path);
    for (int i = 0; i < 20; ++i) {
        const QString value = QStringLiteral("%1").arg(i % 10);
        store.set(QStringLiteral("k"), value);
        EXPECT_EQ(store.get(QStringLiteral("k")), value);
    }
}

// The first write, which creates the file, beside reads on another thread.
TEST(UsageStorage, AFirstWriteBesideReadsOnAnotherThreadIsReadBack) {
    for (int round = 0; round < 200; ++round) {
        QTemporaryDir dir;
        UserDefaultsStorage store(dir.filePath(QStringLiteral("usage.conf")));
        UserDefaultsStorage beside(dir.filePath(QStringLiteral("usage.conf")));
        writeBesideReads([&] { store.set(QStringLiteral("k"), QStringLiteral("v")); },
                         [&] { (void)beside.get(QStringLiteral("k")); });
        ASSERT_EQ(store.get(QStringLiteral("k")), QStringLiteral("v")) << "round " << round;
    }
}

}  // namespace
