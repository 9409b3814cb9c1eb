#include "NoteEditor.h"

#include "Frontmatter.h"
#include "FrontmatterJson.h"
#include "NoteParser.h"

#include <QSet>
#include <algorithm>

namespace NoteEditor {
namespace {

const QString kOtherProposal = QStringLiteral("Other");

QString proposalKey(const ProposalPair& pair) { return pair.id + QStringLiteral(": ") + pair.name; }

}  // namespace

std::optional<ProposalPair> proposalPair(const QString& item) {
    const qsizetype colon = item.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    ProposalPair pair{Frontmatter::trimBlanks(item.left(colon)), Frontmatter::trimBlanks(item.mid(colon + 1))};
    if (pair.id.isEmpty() || pair.name.isEmpty()) return std::nullopt;
    return pair;
}

QList<ProposalPair> proposalPairs(const QStringList& items) {
    QList<ProposalPair> pairs;
    for (const QString& item : items) {
        if (auto pair = proposalPair(item)) pairs.append(*pair);
    }
    return pairs;
}

QList<ProposalGroup> proposalGroups(const QStringList& items) {
    QList<ProposalGroup> groups;
    for (const ProposalPair& pair : proposalPairs(items)) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ProposalGroup& g) { return g.id == pair.id; });
        if (group == groups.end())
            groups.append({pair.id, {pair.name}});
        else if (!group->names.contains(pair.name))
            group->names.append(pair.name);
    }
    return groups;
}

QMap<QString, QString> proposalProvenance(const QString& text) {
    return FrontmatterJson::stringObject(Frontmatter::value(text, QStringLiteral("proposed_by")))
        .value_or(QMap<QString, QString>{});
}

QString withProposals(const QStringList& items, const QMap<QString, QString>& provenance, const QString& text) {
    QString out = items.isEmpty()
                      ? Frontmatter::remove(text, {QStringLiteral("unconfirmed_speakers")})
                      : Frontmatter::upsert(text, {{QStringLiteral("unconfirmed_speakers"), Frontmatter::inlineList(items)}});
    if (provenance.isEmpty()) return Frontmatter::remove(out, {QStringLiteral("proposed_by")});
    return Frontmatter::upsert(out, {{QStringLiteral("proposed_by"), FrontmatterJson::compact(provenance)}});
}

void dropProposals(const QString& notePath, const QString& root, const std::function<bool(const ProposalPair&)>& test) {
    QString text = readNote(notePath);
    QStringList kept;
    QSet<QString> remaining;
    for (const QString& item : NoteParser::listInline(text, QStringLiteral("unconfirmed_speakers"))) {
        const auto pair = proposalPair(item);
        if (pair && test(*pair)) continue;
        kept.append(item);
        if (pair) remaining.insert(proposalKey(*pair));
    }
    const QMap<QString, QString> provenance = proposalProvenance(text);
    if (!provenance.isEmpty()) {
        QMap<QString, QString> entries;
        for (auto it = provenance.begin(); it != provenance.end(); ++it) {
            if (remaining.contains(it.key())) entries.insert(it.key(), it.value());
        }
        text = withProposals(kept, entries, text);
    } else if (kept.isEmpty()) {
        text = Frontmatter::remove(text, {QStringLiteral("unconfirmed_speakers")});
    } else {
        text = Frontmatter::upsert(text, {{QStringLiteral("unconfirmed_speakers"), Frontmatter::inlineList(kept)}});
    }
    writeNote(notePath, text);
    rebuildIndex(root);
}

void confirmProposal(const QString& notePath, const QString& id, const QString& name, const QString& root,
                     VoiceLearning* voiceMemory) {
    const bool other = id == kOtherProposal;
    const QString before = readNote(notePath);
    if (other)
        addParticipant(notePath, name, root);
    else
        renameSpeaker(notePath, id, name, root, nullptr);
    try {
        ensurePersonPage(name, root);
    } catch (const std::exception&) {
        // A page can be made later; the confirmation stands without it.
    }

    QString text = readNote(notePath);
    QMap<QString, QString> namedBy =
        FrontmatterJson::stringObject(Frontmatter::value(text, QStringLiteral("named_by"))).value_or(QMap<QString, QString>{});
    namedBy.insert(name, QStringLiteral("confirmed by owner (was ") + id + QLatin1Char(')'));
    text = Frontmatter::upsert(text, {{QStringLiteral("named_by"), FrontmatterJson::compact(namedBy)}});
    writeNote(notePath, text);

    if (other)
        dropProposals(notePath, root, [&](const ProposalPair& pair) { return pair.id == kOtherProposal && pair.name == name; });
    else
        dropProposals(notePath, root, [&](const ProposalPair& pair) { return pair.id == id; });
    if (!other && voiceMemory) voiceMemory->ownerNamed(notePath, before, id, name, QStringLiteral("owner-confirmed"), root);
}

void rejectProposal(const QString& notePath, const QString& id, const QString& name, const QString& root,
                    VoiceLearning* voiceMemory) {
    const QString before = readNote(notePath);
    dropProposals(notePath, root, [&](const ProposalPair& pair) { return pair.id == id && pair.name == name; });
    if (voiceMemory) voiceMemory->ownerDismissed(notePath, before, id, name, root);
}

}  // namespace NoteEditor
