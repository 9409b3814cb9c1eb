#include "StreamFiltering.h"

#include "StreamStore.h"

#include <algorithm>

namespace StreamFiltering {

QList<StreamNote> apply(const QList<StreamNote>& notes, const QString& kind, const std::optional<QString>& project,
                        const QString& search) {
    const std::optional<QString> key = project ? std::optional<QString>(StreamStore::projectKey(*project)) : std::nullopt;
    auto kept = [&](const StreamNote& note) { return keeps(note, kind, key, search); };
    // Nothing left out (a library of calls alone): the list is shared, not
    // copied note by note into fresh memory.
    const auto dropped = std::find_if_not(notes.cbegin(), notes.cend(), kept);
    if (dropped == notes.cend()) return notes;
    QList<StreamNote> out;
    out.reserve(notes.size());
    out.append(notes.cbegin(), dropped);
    for (auto it = dropped + 1; it != notes.cend(); ++it)
        if (kept(*it)) out.append(*it);
    return out;
}

bool keeps(const StreamNote& note, const QString& kind, const std::optional<QString>& projectKey, const QString& search) {
    if (kind == QLatin1String("Calls") && note.kind != NoteKind::Call) return false;
    if (kind == QLatin1String("Dictations") && note.kind != NoteKind::Dictation) return false;
    if (projectKey && !StreamStore::belongsToKey(note, *projectKey)) return false;
    return search.isEmpty() || note.title.contains(search, Qt::CaseInsensitive);
}

}  // namespace StreamFiltering
