#pragma once

#include "Route.h"
#include "Script.h"

#include <QString>

#include <map>
#include <optional>
#include <set>

// Decides, narrows or leaves open the language by the scripts of a text.
namespace Router {

using Histogram = std::map<Script, int64_t>;

Route route(const QString& text);
Histogram histogram(const QString& text);
std::optional<Script> script(char32_t scalar);
std::optional<Script> presence(const Histogram& counts, const std::set<Script>& among);
std::optional<Script> dominantScript(const QString& text);

}  // namespace Router
