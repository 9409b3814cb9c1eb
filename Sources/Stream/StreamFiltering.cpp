#include "StreamFiltering.h"

#include "StreamStore.h"

namespace StreamFiltering {

QList<StreamNote> apply(const QList<StreamNote>& notes, const QString& kind, const std::optional<QString>& project,
                        const QString& search) {
    QList<StreamNote> out;
    out.reserve(notes.size());
    const QString key = project ? StreamStore::projectKey(*project) : QString();
    for (const StreamNote& note : notes) {
        if (kind == QLatin1String("Calls") && note.kind != NoteKind::Call) continue;
        if (kind == QLatin1String("Dictations") && note.kind != NoteKind::Dictation) continue;
        if (project && !StreamStore::belongsToKey(note, key)) continue;
        if (!search.isEmpty() && !note.title.contains(search, Qt::CaseInsensitive)) continue;
        out.append(note);
    }
    return out;
}

}  // namespace StreamFiltering
