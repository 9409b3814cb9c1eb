#pragma once

#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <optional>

// A version parsed from a tag such as "v1.2.3" (missing parts are 0).
struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    static std::optional<SemanticVersion> fromTag(const QString& tag);

    auto operator<=>(const SemanticVersion&) const = default;
};

// An exact revision, or the newest tag of one major version at or above a floor.
class RevisionRequirement {
public:
    static RevisionRequirement exact(const QString& revision) { return {true, revision}; }
    static RevisionRequirement from(const QString& version) { return {false, version}; }

    bool isExact() const { return m_exact; }
    QString text() const { return m_text; }
    std::optional<QString> exactRevision() const;
    // The chosen candidate's own text (first of equal versions), or nothing.
    std::optional<QString> bestMatch(const QStringList& candidates) const;

    bool operator==(const RevisionRequirement&) const = default;

private:
    RevisionRequirement(bool exact, const QString& text) : m_exact(exact), m_text(text) {}

    bool m_exact;
    QString m_text;
};
