#pragma once

#include "Brand.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
#include <QIcon>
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
// Text in the attention and red roles: the system colours themselves reach
// only 2.2:1 and 3.5:1 on white, too little to read.
inline QColor attentionText() { return QColor(166, 84, 0); }
inline QColor redText() { return QColor(196, 30, 20); }

// The window's areas are white whatever the desktop theme, so their text must
// not follow a dark theme's light foreground. Disabled text is ink2: ink3 is
// too light to read on white. Highlight is the accent, with white on it.
QPalette lightPalette(const QPalette& base);

// A colour with alpha as it shows on white.
QColor overWhite(const QColor& colour);

// Gives a label a rounded fill of its own, drawn by a style sheet that also
// carries the label's text colour: a widget under a style sheet no longer
// takes its colours from its palette.
void setFill(QLabel* label, const QColor& fill, int radius, const QString& padding = {});

// A plain-text label in a pixel size, weight and colour of the window.
QLabel* label(const QString& text, qreal pixels, QFont::Weight weight, const QColor& colour, bool wrap = false);

// A symbol of the window's light surfaces, drawn in ink2 (ink3 while
// disabled) whatever the desktop theme: a theme's icons come in its own
// colours, light ones under a dark theme, full-colour ones under others.
enum class Symbol { Reload, Trash };
QIcon symbol(Symbol which);
}  // namespace WindowPalette
