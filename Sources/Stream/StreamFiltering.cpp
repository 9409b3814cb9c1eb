#include "StreamFiltering.h"

#include "StreamStore.h"

namespace StreamFiltering {

QList<StreamNote> apply(const QList<StreamNote>& notes, const QString& kind, const std::optional<QString>& project,
                        const QString& search) {
    QList<StreamNote> out;
    out.reserve(notes.size());
    const std::optional<QString> key = project ? std::optional<QString>(StreamStore::projectKey(*project)) : std::nullopt;
    for (const StreamNote& note : notes)
        if (keeps(note, kind, key, search)) out.append(note);
    return out;
}

bool keeps(const StreamNote& note, const QString& kind, const std::optional<QString>& projectKey, const QString& search) {
    if (kind == QLatin1String("Calls") && note.kind != NoteKind::Call) return false;
    if (kind == QLatin1String("Dictations") && note.kind != NoteKind::Dictation) return false;
    if (projectKey && !StreamStore::belongsToKey(note, *projectKey)) return false;
    return search.isEmpty() || note.title.contains(search, Qt::CaseInsensitive);
}

}  // namespace StreamFiltering
