#pragma once

#include "StalePrints.h"
#include "VoiceGallery.h"
#include "VoicePrints.h"

#include <QString>
#include <QStringList>

#include <optional>

// A call run again moves the gallery's prints of the call onto its new
// voices. The move is kept on disk, "<recording stem>.voices-move.json"
// beside the sidecars, from before the new sidecar replaces the old one
// until the gallery follows it and the journal tells of it, so a process
// killed anywhere between leaves it for the next run or start to finish.
// The record's `audio` is its sidecars' (`after.audio`).
struct VoiceGalleryMove {
    QString audio;  // the recording's file name, as its sidecars name it
    QString id;     // the move's journal row carries it
    // The recording's path; empty in a record from before it was kept,
    // where the recordings folder holds it.
    QString recording;
    // What the gallery's prints of the call were learnt from: the sidecar
    // the run replaced, or without one the note's text before the run.
    std::optional<VoicePrints::Sidecar> before;
    std::optional<QString> noteBefore;
    // The sidecar that replaces it: the move keeps it whole, so whoever
    // finishes the move also finishes its write.
    VoicePrints::Sidecar after;
    // Once planned, under the gallery's lock and before its write: the
    // call's prints as they were, what the move does to them, and whether
    // it changes the gallery at all.
    std::optional<std::vector<StalePrints::Print>> prints;
    StalePrints::Applied applied;
    bool changed = false;

    static QString url(const QString& audio, const QString& dir);
    // None when there is no record or it cannot be read.
    static std::optional<VoiceGalleryMove> read(const QString& audio, const QString& dir);
    // Written whole and atomically; throws VoicePrints::FileError or AtomicFile::WriteError.
    void write(const QString& dir) const;
    static void remove(const QString& audio, const QString& dir);
    // The recordings whose moves are left in `dir`.
    static QStringList left(const QString& dir);

    bool operator==(const VoiceGalleryMove&) const = default;
};
