#pragma once

#include "QuilloryError.h"

#include <QDateTime>
#include <QString>

// Names the two files of a filed call and writes the text of a new call note
// with status "recorded". No state; the dictation notes reuse the duration
// text and the audio link.
namespace CallNoteWriter {

struct Names {
    QString audioFile;  // "yyyy-MM-dd_HHmm-XXXXXXXX.m4a", a fresh random part each time
    QString noteFile;   // "yyyy-MM-dd HHmm <label's words>.md"
};

Names names(const QDateTime& startedAt, const QString& label);
// The label split at everything that is not a letter, digit or mark, joined
// with single spaces; so no path separator or dot survives.
QString labelWords(const QString& label);

QString stubNote(const QDateTime& date, double audioSeconds, const QString& label, const QString& audioRelativePath,
                 const QString& audioPath, double wallSeconds);
// "[name](file:///...)" with the path percent-encoded.
QString audioLink(const QString& name, const QString& path);
// "45s", "12m", "1h", "2h 2m".
QString durationYAML(double seconds);
QString truncationNotice(double wallSeconds, double audioSeconds);

class WriteError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Writes `text` as a new note in `folder` under `fileName`, whole and
// atomically. An existing note is never replaced: the name then gets " 2",
// " 3", ... before ".md". Returns the path written; throws WriteError.
QString writeNew(const QString& folder, const QString& fileName, const QString& text);

}  // namespace CallNoteWriter
