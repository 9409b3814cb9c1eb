#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace DictationPrepass {

// What the rule pre-pass changed in one dictation, in the order of change.
struct PrepassReport {
    enum class Kind { mishearing, filler, stutter, falseStart, name, declensionSkip };

    struct Entry {
        Kind kind = Kind::filler;
        QString original;
        std::optional<QString> replacement;
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;

    void add(Kind kind, const QString& original, std::optional<QString> replacement = std::nullopt) {
        entries.push_back({kind, original, std::move(replacement)});
    }
    bool operator==(const PrepassReport&) const = default;

    // The kind's journal text ("declension_skip" for declensionSkip).
    static QString text(Kind kind);
    static std::optional<Kind> kind(const QString& text);
};

}  // namespace DictationPrepass
