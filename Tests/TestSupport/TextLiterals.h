#pragma once

#include <QString>

// Short spellings for UTF-8 and UTF-16 literals in test tables.
inline QString s(const char* text) { return QString::fromUtf8(text); }
inline QString u(const char16_t* text) { return QString::fromUtf16(text); }
