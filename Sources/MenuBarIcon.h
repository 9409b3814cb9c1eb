#pragma once

#include "DesktopColorScheme.h"
#include "TrayMenu.h"

#include <QColor>
#include <QIcon>
#include <QImage>

// The tray's four images, drawn with QPainter: the idle mark (a mouth with a
// slanted stroke through it), a waveform, a warning triangle and the red
// recording dot. All but the red dot are masks in the given colour; on a
// panel they carry a halo of the opposite lightness, so a panel darker or
// lighter than the desktop's scheme promised still shows them.
namespace MenuBarIcon {

// The glyph's colour and its halo's.
struct PanelInks {
    QColor ink;
    QColor halo;
};

// Light glyphs unless the desktop prefers light: the panels of desktops
// without a preference (GNOME's top bar, Xfce's default) are dark.
PanelInks panelInks(DesktopColorScheme::Scheme scheme);

// A transparent halo draws the bare mask.
QImage image(TrayMenu::Icon icon, const QColor& ink, qreal scale = 2.0, const QColor& halo = Qt::transparent);
QIcon icon(TrayMenu::Icon icon, const QColor& ink, const QColor& halo = Qt::transparent);

}  // namespace MenuBarIcon
