#pragma once

#include <QString>

#include <optional>

// One environment variable: none when unset, its UTF-8 value otherwise (an
// empty value stays empty text; invalid bytes become U+FFFD). Reads through
// Qt's locked accessors, so it is safe beside qputenv on other threads.
std::optional<QString> environmentVariable(const QString& name);
