#pragma once

#include <QtGlobal>

// A process-wide count of writes to People pages (created, aliases changed,
// merged, trashed). Readers that cache names from those pages compare the
// count they loaded at with the current one, so the notes library never has
// to know who caches what.
namespace PeoplePagesChanges {

// Called after any write to a People page has landed on disk.
void bump();

// Starts at 0 and only grows.
quint64 count();

}  // namespace PeoplePagesChanges
