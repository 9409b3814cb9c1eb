#include "SourceIcons.h"

#include "QuilloryPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPixmap>

#include <algorithm>

namespace SourceIcons {
namespace {

// The "Icon" key of the "[Desktop Entry]" group; none when the file cannot
// be read or has no such key.
std::optional<QString> desktopEntryIcon(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QLatin1String("Icon"))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("Icon")) continue;
        const QString value = line.mid(eq + 1).trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

// The icon theme as the freedesktop rules have it, also where the platform
// theme gives none (a minimal session): "hicolor" as the fallback theme, and
// the "icons" folders of the XDG data folders among the search paths.
// Only fills in what is missing; a desktop's own theme stays.
void prepareIconThemeLookup() {
    static bool done = false;
    if (done) return;
    done = true;
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    // Without a theme name Qt looks in no theme at all, not even the fallback.
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
    QStringList paths = QIcon::themeSearchPaths();
    const qsizetype before = paths.size();
    for (const QString& applications : applicationDirs()) {
        const QString icons = QFileInfo(applications).absolutePath() + QStringLiteral("/icons");
        if (QFileInfo(icons).isDir() && !paths.contains(icons)) paths << icons;
    }
    if (paths.size() != before) QIcon::setThemeSearchPaths(paths);
}

QHash<QString, QIcon>& iconCache() {
    static QHash<QString, QIcon> cache;
    return cache;
}

}  // namespace

const std::vector<Entry>& bundleIDs() {
    static const std::vector<Entry> entries{
        {QStringLiteral("Zoom"), {QStringLiteral("us.zoom.xos")}},
        {QStringLiteral("Teams"), {QStringLiteral("com.microsoft.teams2"), QStringLiteral("com.microsoft.teams")}},
        {QStringLiteral("FaceTime"), {QStringLiteral("com.apple.FaceTime")}},
        {QStringLiteral("Chrome"), {QStringLiteral("com.google.Chrome")}},
        {QStringLiteral("Safari"), {QStringLiteral("com.apple.Safari")}},
        {QStringLiteral("Firefox"), {QStringLiteral("org.mozilla.firefox")}},
        {QStringLiteral("Brave"), {QStringLiteral("com.brave.Browser")}},
        {QStringLiteral("Arc"), {QStringLiteral("company.thebrowser.Browser")}},
        {QStringLiteral("Slack"), {QStringLiteral("com.tinyspeck.slackmacgap")}},
        {QStringLiteral("WhatsApp"), {QStringLiteral("net.whatsapp.WhatsApp")}},
        {QStringLiteral("Signal"), {QStringLiteral("org.whispersystems.signal-desktop")}},
        {QStringLiteral("Telegram"), {QStringLiteral("ru.keepcoder.Telegram"), QStringLiteral("com.tdesktop.Telegram")}},
        {QStringLiteral("Discord"), {QStringLiteral("com.hnc.Discord")}},
        {QStringLiteral("Messenger"), {QStringLiteral("com.facebook.archon")}},
        {QStringLiteral("Skype"), {QStringLiteral("com.skype.skype")}},
        {QStringLiteral("Webex"), {QStringLiteral("Cisco-Systems.Spark"), QStringLiteral("com.webex.meetingmanager")}},
        {QStringLiteral("Viber"), {QStringLiteral("com.viber.osx")}},
        {QStringLiteral("Edge"), {QStringLiteral("com.microsoft.edgemac")}},
        {QStringLiteral("Google Meet"),
         {QStringLiteral("com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan"),
          QStringLiteral("com.brave.Browser.app.kjgfgldnnfoeklkmfkjfagphfepbbdan")}},
    };
    return entries;
}

const std::vector<Entry>& desktopIDs() {
    static const std::vector<Entry> entries{
        {QStringLiteral("Zoom"), {QStringLiteral("us.zoom.Zoom"), QStringLiteral("Zoom"), QStringLiteral("zoom")}},
        {QStringLiteral("Teams"),
         {QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"), QStringLiteral("teams-for-linux"),
          QStringLiteral("teams")}},
        {QStringLiteral("Chrome"), {QStringLiteral("com.google.Chrome"), QStringLiteral("google-chrome")}},
        {QStringLiteral("Firefox"),
         {QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox"), QStringLiteral("firefox-esr")}},
        {QStringLiteral("Brave"), {QStringLiteral("com.brave.Browser"), QStringLiteral("brave-browser")}},
        {QStringLiteral("Slack"), {QStringLiteral("com.slack.Slack"), QStringLiteral("slack")}},
        {QStringLiteral("WhatsApp"),
         {QStringLiteral("io.github.mimbrero.WhatsAppDesktop"), QStringLiteral("whatsapp-for-linux")}},
        {QStringLiteral("Signal"), {QStringLiteral("org.signal.Signal"), QStringLiteral("signal-desktop")}},
        {QStringLiteral("Telegram"), {QStringLiteral("org.telegram.desktop"), QStringLiteral("telegramdesktop")}},
        {QStringLiteral("Discord"), {QStringLiteral("com.discordapp.Discord"), QStringLiteral("discord")}},
        {QStringLiteral("Skype"), {QStringLiteral("com.skype.Client"), QStringLiteral("skypeforlinux")}},
        {QStringLiteral("Webex"), {QStringLiteral("com.cisco.Webex"), QStringLiteral("webex")}},
        {QStringLiteral("Viber"), {QStringLiteral("com.viber.Viber"), QStringLiteral("viber")}},
        {QStringLiteral("Edge"), {QStringLiteral("com.microsoft.Edge"), QStringLiteral("microsoft-edge")}},
        // The browsers install the web application under their own entry names.
        {QStringLiteral("Google Meet"),
         {QStringLiteral("chrome-kjgfgldnnfoeklkmfkjfagphfepbbdan-Default"),
          QStringLiteral("brave-kjgfgldnnfoeklkmfkjfagphfepbbdan-Default")}},
    };
    return entries;
}

QStringList applicationDirs() {
    QStringList dirs{QuilloryPaths::dataHome() + QStringLiteral("/applications")};
    QString shared = qEnvironmentVariable("XDG_DATA_DIRS");
    if (shared.isEmpty()) shared = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : shared.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) dirs << QDir::cleanPath(dir) + QStringLiteral("/applications");
    return dirs;
}

std::optional<QString> iconName(const QString& name, const QStringList& dirs) {
    if (name.isEmpty()) return std::nullopt;
    for (const auto& [appName, ids] : desktopIDs()) {
        if (appName != name) continue;
        for (const QString& id : ids) {
            for (const QString& dir : dirs) {
                const QString path = dir + QLatin1Char('/') + id + QStringLiteral(".desktop");
                if (!QFileInfo::exists(path)) continue;
                if (auto value = desktopEntryIcon(path)) return value;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool listed(const QString& name) {
    const auto& entries = desktopIDs();
    return !name.isEmpty() &&
           std::any_of(entries.begin(), entries.end(), [&name](const Entry& entry) { return entry.first == name; });
}

std::optional<QIcon> cached(const QString& name) {
    const auto& cache = iconCache();
    if (const auto found = cache.constFind(name); found != cache.constEnd()) return *found;
    return std::nullopt;
}

std::optional<QIcon> adopt(const QString& name, const std::optional<QString>& value) {
    if (name.isEmpty() || !value) return std::nullopt;
    QIcon image;
    if (QDir::isAbsolutePath(*value)) {
        if (QFileInfo::exists(*value)) image = QIcon(*value);
    } else {
        prepareIconThemeLookup();
        image = QIcon::fromTheme(*value);
    }
    // Misses are not remembered: the application may be installed later.
    if (image.isNull()) return std::nullopt;
    // Kept as drawn at the row's 16 points (and twice that for dense
    // screens), so painting it again reads no file and it stays when the
    // application goes.
    QIcon drawn;
    for (const int size : {16, 32}) {
        const QPixmap pixmap = image.pixmap(QSize(size, size));
        if (!pixmap.isNull()) drawn.addPixmap(pixmap);
    }
    if (drawn.isNull()) return std::nullopt;
    iconCache().insert(name, drawn);
    return drawn;
}

std::optional<QIcon> icon(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    if (auto found = cached(name)) return found;
    return adopt(name, iconName(name));
}

}  // namespace SourceIcons
