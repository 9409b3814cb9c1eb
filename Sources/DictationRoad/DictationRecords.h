#pragma once

#include "QuilloryError.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What a pasted dictation leaves behind: its audio as a small AAC file in the
// recordings folder, and an entry in the month's dictation note linking it.
namespace DictationRecords {

class FilingError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// The file's name inside `audioDir` ("yyyy-MM-dd_HHmm-dict-XXXXXX.m4a", AAC
// 16 kHz mono 48 kbit/s), or none when there are no samples or saving failed.
std::optional<QString> saveDictationAudio(const std::vector<float>& samples, const QString& audioDir,
                                          const QDateTime& now);

// Appends the entry to "<root>/Dictations/<yyyy-MM> Dictations.md" and
// rebuilds the library index; returns the note's path. Throws FilingError
// when the folder or the note cannot be written, or when a note of the month
// exists but cannot be read (it is left as it is).
QString fileAsVoiceNote(const QString& text, double seconds, const QString& root, const QDateTime& now,
                        const std::optional<QString>& audioRelativePath, const QString& audioDir);

// The month's note text after one more entry.
QString appendEntry(const std::optional<QString>& existing, const QString& text, double seconds,
                    const QDateTime& now, const std::optional<QString>& audioLink);

}  // namespace DictationRecords
