// Finding a calling application's icon through its desktop entry.
#include "SourceIcons.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(SourceIcons, IconNameFromTheFirstInstalledDesktopEntry) {
    TempHome home;
    const QString user = home.path() + QStringLiteral("/user/applications");
    const QString system = home.path() + QStringLiteral("/system/applications");
    home.write(QStringLiteral("user/applications/slack.desktop"),
               "[Desktop Entry]\nName=Slack\nIcon = slack-user\n");
    home.write(QStringLiteral("system/applications/com.slack.Slack.desktop"),
               "[Desktop Action New]\nIcon=not-this\n[Desktop Entry]\nName=Slack\nIcon=com.slack.Slack\n");
    home.write(QStringLiteral("system/applications/brave-kjgfgldnnfoeklkmfkjfagphfepbbdan-Default.desktop"),
               "[Desktop Entry]\nIcon=/opt/icons/meet.png\n");
    home.write(QStringLiteral("system/applications/signal-desktop.desktop"), "[Desktop Entry]\nName=Signal\n");
    const QStringList dirs{user, system};
    struct Case {
        QString name;
        std::optional<QString> icon;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Slack"), QStringLiteral("com.slack.Slack")},  // the Flatpak entry comes first
        {QStringLiteral("Google Meet"), QStringLiteral("/opt/icons/meet.png")},  // only Brave's web app installed
        {QStringLiteral("Signal"), std::nullopt},                       // an entry without an icon
        {QStringLiteral("Zoom"), std::nullopt},                         // not installed
        {QStringLiteral("Sox"), std::nullopt},                          // no such application
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SourceIcons::iconName(c.name, dirs), c.icon) << c.name.toStdString();
    EXPECT_EQ(SourceIcons::icon(QString()), std::nullopt);
    EXPECT_EQ(SourceIcons::icon(QStringLiteral("Sox")), std::nullopt);
}

TEST(SourceIcons, TheNamesOffered) {
    QStringList names;
    for (const auto& [name, ids] : SourceIcons::bundleIDs()) names << name;
    EXPECT_EQ(names.size(), 19);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QStringList{"Arc", "Brave", "Chrome", "Discord", "Edge", "FaceTime", "Firefox", "Google Meet",
                                  "Messenger", "Safari", "Signal", "Skype", "Slack", "Teams", "Telegram", "Viber",
                                  "Webex", "WhatsApp", "Zoom"}));
    // Every Linux entry belongs to one of those names.
    for (const auto& [name, ids] : SourceIcons::desktopIDs()) EXPECT_TRUE(names.contains(name)) << name.toStdString();
}

}  // namespace
