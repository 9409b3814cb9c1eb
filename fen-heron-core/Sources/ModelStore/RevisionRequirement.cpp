#include "RevisionRequirement.h"

std::optional<SemanticVersion> SemanticVersion::fromTag(const QString& tag) {
    const QString rest = tag.startsWith(QLatin1Char('v')) ? tag.mid(1) : tag;
    const QStringList parts = rest.split(QLatin1Char('.'));
    if (parts.size() > 3)
        return std::nullopt;
    int64_t numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            return std::nullopt;
        for (QChar c : parts[i])
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        bool ok = false;
        numbers[i] = parts[i].toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    return SemanticVersion{numbers[0], numbers[1], numbers[2]};
}

std::optional<QString> RevisionRequirement::exactRevision() const {
    if (m_exact)
        return m_text;
    return std::nullopt;
}

std::optional<QString> RevisionRequirement::bestMatch(const QStringList& candidates) const {
    if (m_exact) {
        if (candidates.contains(m_text))
            return m_text;
        return std::nullopt;
    }
    const auto floor = SemanticVersion::fromTag(m_text);
    if (!floor)
        return std::nullopt;
    std::optional<QString> best;
    SemanticVersion bestVersion;
    for (const QString& candidate : candidates) {
        const auto version = SemanticVersion::fromTag(candidate);
        if (!version || version->major != floor->major || *version < *floor)
            continue;
        if (!best || *version > bestVersion) {
            best = candidate;
            bestVersion = *version;
        }
    }
    return best;
}
