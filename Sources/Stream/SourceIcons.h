#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The icon of the application a call was recorded from, for the rows of the
// library window; looked up from the application's desktop entry and the
// icon theme. The tables and iconName() may be used from any thread, the
// icons from the interface thread only.
namespace SourceIcons {

using Entry = std::pair<QString, QStringList>;

// The calling applications by name, with the application ids they have on
// the other desktop platform; the reading pane offers these names.
const std::vector<Entry>& bundleIDs();
// The same applications' desktop entry ids on Linux (Flatpak ids first),
// tried in order.
const std::vector<Entry>& desktopIDs();

// Where desktop entries live: $XDG_DATA_HOME and each of $XDG_DATA_DIRS
// (default /usr/local/share, /usr/share), each with "applications".
QStringList applicationDirs();
// The "Icon" value of the first installed desktop entry of the application;
// none for an empty or unknown name or when none is installed.
std::optional<QString> iconName(const QString& name, const QStringList& dirs = applicationDirs());
// True when the name has desktop entries to look for; no disk access.
bool listed(const QString& name);
// The icon found for the name before, from the cache alone; no disk access.
std::optional<QIcon> cached(const QString& name);
// The icon of an "Icon" value found by iconName (a theme name through the
// icon theme, a path as a file), drawn at 16 points; kept for the life of the
// process when usable, never when not, so a later look-up tries again.
// Interface thread only.
std::optional<QIcon> adopt(const QString& name, const std::optional<QString>& value);
// The icon itself, looked up now when it is not cached: none when there is no
// usable icon, so the row shows its glyph. Needs a GUI application.
std::optional<QIcon> icon(const QString& name);

}  // namespace SourceIcons
