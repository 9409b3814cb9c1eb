#pragma once

#include "WindowPalette.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Fonts and texts of the settings views. Sizes are given in the design's
// points; on this desktop a design point is three quarters of a font point.
namespace SettingsStyle {

QFont font(qreal designPoints, QFont::Weight weight = QFont::Normal);
// A plain-text label in the settings' palette (white areas whatever the theme).
QLabel* text(const QString& text, qreal designPoints, const QColor& colour, QFont::Weight weight = QFont::Normal,
             bool wrap = false);
void setColour(QLabel* label, const QColor& colour);
// The hairline colour: ink2 at 15 %.
QColor hairline();

}  // namespace SettingsStyle
