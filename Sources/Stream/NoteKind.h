#pragma once

#include <QString>

// The two kinds of note in the library: one file per call in "Calls", one
// file per month of dictations in "Dictations".
enum class NoteKind { Call, Dictation };

inline QString rawValue(NoteKind kind) {
    return kind == NoteKind::Call ? QStringLiteral("call") : QStringLiteral("dictation");
}
