#pragma once

#include "Brand.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
#include <QPalette>

// The main window's fixed colours.
namespace WindowPalette {
inline QColor ink() { return QColor(29, 29, 31); }
inline QColor ink2() { return QColor(110, 110, 115); }
inline QColor ink3() { return QColor(174, 174, 178); }
inline QColor accent() { return Brand::accent(); }
inline QColor accentSoft() { return Brand::accentSoft(); }
inline QColor bgSoft() { return QColor(245, 245, 247); }
inline QColor attention() { return QColor(255, 149, 0); }
inline QColor red() { return QColor(255, 59, 48); }

// The window's areas are white whatever the desktop theme, so their text must
// not follow a dark theme's light foreground.
QPalette lightPalette(const QPalette& base);

// A plain-text label in a pixel size, weight and colour of the window.
QLabel* label(const QString& text, qreal pixels, QFont::Weight weight, const QColor& colour, bool wrap = false);
}  // namespace WindowPalette
