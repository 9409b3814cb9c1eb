#pragma once

#include "NoteKind.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// One listed note, read from its front matter alone.
struct StreamNote {
    QString id;   // the file's path
    QString url;  // the file's path
    NoteKind kind = NoteKind::Call;
    QString title;
    QDateTime date;
    QString durationText;
    QString label;
    std::optional<QString> project;
    QStringList participants;
    QString status;
    QString audio;
    QString attribution;
    QString transcript;
    QString capture;
    QStringList proposals;
    QString cloudCostUSD;
    bool solo = false;

    bool operator==(const StreamNote&) const = default;

    // The application a call came from, as its label names it.
    QString sourceText() const;
    // The title without the file name's time stamp and a "Call with " lead-in.
    QString displayTitle() const;
    std::optional<QString> completenessHint() const;
    std::optional<QString> attributionHint() const;
    // True when the call still shows unnamed speakers to the owner.
    bool needsSpeakerLabel(const QString& owner) const;
    // The same note under another file name: a run renames a note's file
    // and keeps its recording.
    bool sameRecording(const StreamNote& other) const;
};
