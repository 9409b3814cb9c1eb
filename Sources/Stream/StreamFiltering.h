#pragma once

#include "StreamNote.h"

#include <QList>
#include <QString>
#include <optional>

// The sidebar's narrowing of the scanned notes.
namespace StreamFiltering {

// `kind` "Calls" or "Dictations" keeps that kind, anything else both; a
// project keeps the notes that belong to its page; a search text keeps the
// notes whose stored title contains it in any letter case. Input order.
QList<StreamNote> apply(const QList<StreamNote>& notes, const QString& kind, const std::optional<QString>& project,
                        const QString& search);
// One note against the same narrowing; `projectKey` is the project's
// StreamStore::projectKey.
bool keeps(const StreamNote& note, const QString& kind, const std::optional<QString>& projectKey, const QString& search);

}  // namespace StreamFiltering
