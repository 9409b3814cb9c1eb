#include "Router.h"

#include "ScriptTables.h"

#include <algorithm>
#include <array>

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

namespace {

using Counts = std::array<int64_t, Scripts::count>;

Counts countScripts(const QString& text) {
    Counts counts{};
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            counts[static_cast<size_t>(Script::latin)] += (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
            continue;
        }
        if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        }
        if (const auto s = script(c))
            ++counts[static_cast<size_t>(*s)];
    }
    return counts;
}

Histogram toHistogram(const Counts& counts) {
    Histogram h;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0)
            h[static_cast<Script>(i)] = counts[i];
    return h;
}

}  // namespace

Histogram histogram(const QString& text) { return toHistogram(countScripts(text)); }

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
    const Counts counts = countScripts(text);
    int64_t total = 0;
    for (const int64_t c : counts)
        total += c;
    if (total == 0)
        return Route{Verdict::ambiguous, {}, std::nullopt};
    if (counts[static_cast<size_t>(Script::hiragana)] > 0 || counts[static_cast<size_t>(Script::katakana)] > 0)
        return Route{Verdict::decisive, {QStringLiteral("ja")}, Script::japanese};
    // Plain Latin text, the usual case, can only be ambiguous.
    if (counts[static_cast<size_t>(Script::latin)] == total)
        return Route{Verdict::ambiguous, {}, Script::latin};
    const Histogram h = toHistogram(counts);
    static const std::set<Script> decisiveKeys = keys(ScriptTables::decisive());
    static const std::set<Script> narrowingKeys = keys(ScriptTables::narrowing());
    if (const auto s = presence(h, decisiveKeys))
        return Route{Verdict::decisive, {ScriptTables::decisive().at(*s)}, *s};
    if (const auto s = presence(h, narrowingKeys))
        return Route{Verdict::narrowing, ScriptTables::narrowing().at(*s), *s};
    return Route{Verdict::ambiguous, {}, dominantScript(text)};
}

}  // namespace Router
