#pragma once

#include <QString>
#include <QStringList>

// The dictation keys as the owner reads them (settings pane, first-run
// window). Linux names: Super stands where other desktops have Command, Alt
// where they have Option.
namespace HotkeyReference {

inline const QStringList pushToTalk{QStringLiteral("fn"), QStringLiteral("ctrl+space"), QStringLiteral("ctrl+`"),
                                    QStringLiteral("ctrl+alt+d")};
inline const QStringList handsFree{QStringLiteral("fn+space"), QStringLiteral("ctrl+alt+`")};
inline const QStringList repaste{QStringLiteral("super+shift+v")};

QString summary();

}  // namespace HotkeyReference
