#include "CallAnalyzer.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace CallAnalyzer {

std::vector<ProjectPage> projectPages(const QString& root) {
    const QDir folder(QDir(root).filePath(QStringLiteral("Projects")));
    QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toUcs4() < b.fileName().toUcs4();
    });
    std::vector<ProjectPage> pages;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String("md")) continue;
        const auto text = AtomicFile::readText(entry.filePath());
        if (!text) continue;
        pages.push_back({entry.fileName().chopped(3), *text});
    }
    return pages;
}

std::optional<QString> groundedProject(const std::optional<QString>& proposal, const QStringList& existing) {
    if (!proposal) return std::nullopt;
    const QString wanted = trimmedSpaces(*proposal);
    if (wanted.isEmpty()) return std::nullopt;
    for (const QString& name : existing)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return name;
    return std::nullopt;
}

int overlapScore(const ProjectPage& page, const QStringList& participants, const QString& owner,
                 const QStringList& topics) {
    const QString t = (page.name + QLatin1Char('\n') + page.text).toLower();
    int score = 0;
    for (const QString& person : participants)
        if (person.compare(owner, Qt::CaseInsensitive) != 0 && !person.isEmpty() && t.contains(person.toLower()))
            score += 2;
    for (const QString& topic : topics)
        if (!topic.isEmpty() && t.contains(topic.toLower())) score += 1;
    return score;
}

std::optional<QString> inferProject(const QStringList& participants, const QString& owner, const QStringList& topics,
                                    const std::vector<ProjectPage>& pages) {
    std::vector<std::pair<QString, int>> scored;
    for (const ProjectPage& page : pages) scored.emplace_back(page.name, overlapScore(page, participants, owner, topics));
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (scored.empty() || scored[0].second < 2) return std::nullopt;
    if (scored.size() > 1 && scored[1].second == scored[0].second) return std::nullopt;
    return scored[0].first;
}

QStringList spokenProposalNames(const QStringList& entries, const QString& transcript, const AliasMap& aliases) {
    const QString spoken = spokenText(transcript).toLower();
    QStringList names;
    for (const QString& entry : entries) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString name = trimmedSpaces(entry.mid(colon + 1));
        if (!name.isEmpty() && spokenContains(spoken, name, aliases)) names << name;
    }
    return names;
}

std::optional<QString> chosenProject(const ProjectChoiceInputs& inputs, const std::vector<ProjectPage>& pages,
                                     const AliasMap& aliases) {
    if (!inputs.currentProjects.isEmpty()) return std::nullopt;
    QStringList people = inputs.participants;
    for (const QString& name : spokenProposalNames(inputs.demoted, inputs.transcript, aliases))
        if (!inputs.participants.contains(name)) people << name;
    QStringList names;
    for (const ProjectPage& page : pages) names << page.name;
    if (const auto proposed = groundedProject(inputs.proposal, names)) {
        const auto page = std::find_if(pages.begin(), pages.end(), [&](const ProjectPage& p) { return p.name == *proposed; });
        if (overlapScore(*page, people, inputs.ownerName, inputs.topics) > 0) return proposed;
    }
    return inferProject(people, inputs.ownerName, inputs.topics, pages);
}

}  // namespace CallAnalyzer
