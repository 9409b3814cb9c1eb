#pragma once

#include "TrayMenu.h"

#include <QColor>
#include <QIcon>
#include <QImage>

// The tray's four images, drawn with QPainter: the idle mark (a mouth with a
// slanted stroke through it), a waveform, a warning triangle and the red
// recording dot. All but the red dot are masks in the given colour (the
// palette's window text), so the tray may tint them.
namespace MenuBarIcon {

QImage image(TrayMenu::Icon icon, const QColor& ink, qreal scale = 2.0);
QIcon icon(TrayMenu::Icon icon, const QColor& ink);

}  // namespace MenuBarIcon
