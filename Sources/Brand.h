#pragma once

#include <QColor>

// The two brand colours, opaque.
namespace Brand {
inline QColor accent() { return QColor(10, 92, 74); }       // #0A5C4A
inline QColor accentSoft() { return QColor(232, 242, 239); }  // #E8F2EF
}  // namespace Brand
