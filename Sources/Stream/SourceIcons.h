#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The icon of the application a call was recorded from, for the rows of the
// library window; looked up from the application's desktop entry and the
// icon theme. Used from the interface thread only.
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
// The icon itself (a theme name through the icon theme, a path as a file),
// cached once found; none when there is no usable icon, so the row shows its
// glyph. Needs a GUI application.
std::optional<QIcon> icon(const QString& name);

}  // namespace SourceIcons
