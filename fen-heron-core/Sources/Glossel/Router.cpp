#include "Router.h"

#include "ScriptTables.h"

#include <algorithm>

namespace Router {

namespace {

// Ties go to the script whose raw name sorts later.
bool beats(Script candidate, int64_t count, std::optional<Script> best, int64_t bestCount) {
    if (!best || count > bestCount)
        return true;
    return count == bestCount && Scripts::rawValue(candidate) > Scripts::rawValue(*best);
}

template <typename Map>
std::set<Script> keys(const Map& map) {
    std::set<Script> out;
    for (const auto& [key, value] : map)
        out.insert(key);
    return out;
}

}  // namespace

std::optional<Script> script(char32_t scalar) {
    if (scalar < 0x80) {
        if ((scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z'))
            return Script::latin;
        return std::nullopt;
    }
    const auto& table = ScriptTables::ranges;
    auto it = std::upper_bound(table.begin(), table.end(), scalar,
                               [](char32_t s, const ScriptTables::ScriptRange& r) { return s < r.first; });
    if (it == table.begin())
        return std::nullopt;
    --it;
    if (scalar > it->last)
        return std::nullopt;
    return it->script;
}

Histogram histogram(const QString& text) {
    Histogram counts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (const auto s = script(c))
            ++counts[*s];
    }
    return counts;
}

std::optional<Script> presence(const Histogram& counts, const std::set<Script>& among) {
    int64_t total = 0;
    for (const auto& [s, n] : counts)
        total += n;
    if (total == 0)
        return std::nullopt;
    std::optional<Script> best;
    int64_t bestCount = 0;
    for (const auto& [s, n] : counts) {
        if (!among.contains(s))
            continue;
        if (beats(s, n, best, bestCount)) {
            best = s;
            bestCount = n;
        }
    }
    if (!best)
        return std::nullopt;
    const double share = static_cast<double>(bestCount) / static_cast<double>(total);
    if (share >= 0.5)
        return best;
    if (bestCount >= 2 && share >= 0.25)
        return best;
    return std::nullopt;
}

std::optional<Script> dominantScript(const QString& text) {
    std::optional<Script> best;
    int64_t bestCount = 0;
    for (const auto& [s, n] : histogram(text)) {
        if (beats(s, n, best, bestCount)) {
            best = s;
            bestCount = n;
        }
    }
    return best;
}

Route route(const QString& text) {
    const Histogram counts = histogram(text);
    if (counts.empty())
        return Route{Verdict::ambiguous, {}, std::nullopt};
    if (counts.contains(Script::hiragana) || counts.contains(Script::katakana))
        return Route{Verdict::decisive, {QStringLiteral("ja")}, Script::japanese};
    static const std::set<Script> decisiveKeys = keys(ScriptTables::decisive());
    static const std::set<Script> narrowingKeys = keys(ScriptTables::narrowing());
    if (const auto s = presence(counts, decisiveKeys))
        return Route{Verdict::decisive, {ScriptTables::decisive().at(*s)}, *s};
    if (const auto s = presence(counts, narrowingKeys))
        return Route{Verdict::narrowing, ScriptTables::narrowing().at(*s), *s};
    return Route{Verdict::ambiguous, {}, dominantScript(text)};
}

}  // namespace Router
