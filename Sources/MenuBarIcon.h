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

// The glyph's colour, its halo's and the plate's it stands on (transparent:
// none).
struct PanelInks {
    QColor ink;
    QColor halo;
    QColor plate = Qt::transparent;
};

// A desktop that says light or dark has panels to match: a dark or a light
// glyph with a halo for a panel that is not. One that says nothing may have
// either (GNOME's top bar is dark, Xfce's follows its theme), so the glyph
// brings its own ground: light on a dark plate, which reads on both.
PanelInks panelInks(DesktopColorScheme::Scheme scheme);

// A transparent halo draws the bare mask; the red dot never has a plate.
QImage image(TrayMenu::Icon icon, const QColor& ink, qreal scale = 2.0, const QColor& halo = Qt::transparent,
             const QColor& plate = Qt::transparent);
QImage image(TrayMenu::Icon icon, const PanelInks& inks, qreal scale = 2.0);
QIcon icon(TrayMenu::Icon icon, const QColor& ink, const QColor& halo = Qt::transparent);
QIcon icon(TrayMenu::Icon icon, const PanelInks& inks);

}  // namespace MenuBarIcon
