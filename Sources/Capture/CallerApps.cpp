#include "CallerApps.h"

namespace CallerApps {

const std::vector<KnownRow>& known() {
    static const std::vector<KnownRow> rows{
        {QStringLiteral("us.zoom"), QStringLiteral("Zoom")},
        {QStringLiteral("zoom.us"), QStringLiteral("Zoom")},
        {QStringLiteral("com.microsoft.teams"), QStringLiteral("Teams")},
        {QStringLiteral("com.apple.FaceTime"), QStringLiteral("FaceTime")},
        {QStringLiteral("com.apple.avconferenced"), QStringLiteral("FaceTime")},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("com.apple.WebKit"), QStringLiteral("Safari")},
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave")},
        {QStringLiteral("company.thebrowser"), QStringLiteral("Arc")},
        {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack")},
        {QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("WhatsApp")},
        {QStringLiteral("org.whispersystems"), QStringLiteral("Signal")},
        {QStringLiteral("ru.keepcoder.Telegram"), QStringLiteral("Telegram")},
        {QStringLiteral("com.tdesktop.Telegram"), QStringLiteral("Telegram")},
        {QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord")},
        {QStringLiteral("com.facebook.archon"), QStringLiteral("Messenger")},
        {QStringLiteral("com.skype.skype"), QStringLiteral("Skype")},
        {QStringLiteral("Cisco-Systems.Spark"), QStringLiteral("Webex")},
        {QStringLiteral("com.webex.meetingmanager"), QStringLiteral("Webex")},
        {QStringLiteral("com.viber.osx"), QStringLiteral("Viber")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Edge")},
        // Flatpak ids ("us.zoom.Zoom", "com.google.Chrome", "org.mozilla.firefox"
        // and "com.brave.Browser" are already covered above).
        {QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"), QStringLiteral("Teams")},
        {QStringLiteral("com.slack.Slack"), QStringLiteral("Slack")},
        {QStringLiteral("io.github.mimbrero.WhatsAppDesktop"), QStringLiteral("WhatsApp")},
        {QStringLiteral("org.signal.Signal"), QStringLiteral("Signal")},
        {QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram")},
        {QStringLiteral("com.discordapp.Discord"), QStringLiteral("Discord")},
        {QStringLiteral("com.skype.Client"), QStringLiteral("Skype")},
        {QStringLiteral("com.cisco.Webex"), QStringLiteral("Webex")},
        {QStringLiteral("com.viber.Viber"), QStringLiteral("Viber")},
        {QStringLiteral("com.microsoft.Edge"), QStringLiteral("Edge")},
    };
    return rows;
}

const std::vector<WebAppRow>& pwaApps() {
    static const std::vector<WebAppRow> rows{
        {QStringLiteral(".app.kjgfgldnnfoeklkmfkjfagphfepbbdan"), QStringLiteral("Google Meet")},
    };
    return rows;
}

const std::vector<ExecutableRow>& executables() {
    static const std::vector<ExecutableRow> rows{
        {QStringLiteral("zoom"), QStringLiteral("Zoom")},
        {QStringLiteral("teams-for-linux"), QStringLiteral("Teams")},
        {QStringLiteral("teams"), QStringLiteral("Teams")},
        {QStringLiteral("chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("google-chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("google-chrome-stable"), QStringLiteral("Chrome")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("firefox-esr"), QStringLiteral("Firefox")},
        {QStringLiteral("firefox-bin"), QStringLiteral("Firefox")},
        {QStringLiteral("brave"), QStringLiteral("Brave")},
        {QStringLiteral("brave-browser"), QStringLiteral("Brave")},
        {QStringLiteral("slack"), QStringLiteral("Slack")},
        {QStringLiteral("whatsapp-for-linux"), QStringLiteral("WhatsApp")},
        {QStringLiteral("signal-desktop"), QStringLiteral("Signal")},
        {QStringLiteral("telegram-desktop"), QStringLiteral("Telegram")},
        {QStringLiteral("Telegram"), QStringLiteral("Telegram")},
        {QStringLiteral("Discord"), QStringLiteral("Discord")},
        {QStringLiteral("discord"), QStringLiteral("Discord")},
        {QStringLiteral("skypeforlinux"), QStringLiteral("Skype")},
        {QStringLiteral("CiscoCollabHost"), QStringLiteral("Webex")},
        {QStringLiteral("Viber"), QStringLiteral("Viber")},
        {QStringLiteral("msedge"), QStringLiteral("Edge")},
        {QStringLiteral("microsoft-edge"), QStringLiteral("Edge")},
    };
    return rows;
}

const QSet<QString>& browsers() {
    static const QSet<QString> names{QStringLiteral("Chrome"), QStringLiteral("Safari"), QStringLiteral("Firefox"),
                                     QStringLiteral("Brave"),  QStringLiteral("Arc"),    QStringLiteral("Edge")};
    return names;
}

std::optional<QString> name(const MicUser& user) {
    if (user.bundleID && !user.bundleID->isEmpty()) {
        const QString& id = *user.bundleID;
        for (const WebAppRow& row : pwaApps())
            if (id.contains(row.idFragment)) return row.name;
        for (const KnownRow& row : known())
            if (id.startsWith(row.prefix)) return row.name;
        return std::nullopt;
    }
    if (!user.execPath) return std::nullopt;
    const QString file = user.execPath->section(QLatin1Char('/'), -1);
    for (const ExecutableRow& row : executables())
        if (file == row.executable) return row.name;
    return std::nullopt;
}

int rank(const MicUser& user) {
    const auto found = name(user);
    if (!found) return 0;
    return browsers().contains(*found) ? 1 : 2;
}

std::optional<MicUser> best(const std::vector<MicUser>& users) {
    std::optional<MicUser> choice;
    int choiceRank = -1;
    for (const MicUser& user : users) {
        const int r = rank(user);
        if (r > choiceRank) {
            choice = user;
            choiceRank = r;
        }
    }
    return choice;
}

QString label(const MicUser& user) {
    if (const auto found = name(user)) return QStringLiteral("Call ") + *found;
    if (user.bundleID && !user.bundleID->isEmpty()) {
        const QStringList pieces = user.bundleID->split(QLatin1Char('.'), Qt::SkipEmptyParts);
        return QStringLiteral("Call ") + (pieces.isEmpty() ? *user.bundleID : pieces.last());
    }
    if (user.execPath) return QStringLiteral("Call ") + user.execPath->section(QLatin1Char('/'), -1);
    return QStringLiteral("Call");
}

int rank(const QString& label) {
    const QString appName = label.startsWith(QLatin1String("Call ")) ? label.mid(5) : label;
    if (browsers().contains(appName)) return 1;
    for (const KnownRow& row : known())
        if (row.name == appName) return 2;
    for (const WebAppRow& row : pwaApps())
        if (row.name == appName) return 2;
    for (const ExecutableRow& row : executables())
        if (row.name == appName) return 2;
    return 0;
}

}  // namespace CallerApps
