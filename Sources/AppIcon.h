#pragma once

#include <QIcon>
#include <QString>

// The application's icon for its windows and the taskbar: the hicolor
// images shipped beside the program, else the icon theme's of that name.
namespace AppIcon {

// The icon's name, the desktop entry's and the application's id.
inline const QString name = QStringLiteral("com.quillory.app");

// Every size found; null when there is none.
QIcon load();

}  // namespace AppIcon
