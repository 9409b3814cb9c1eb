#pragma once

#include "TempHome.h"
#include "VoiceLearning.h"

#include <QList>
#include <QString>
#include <QStringList>

// A library in a private home with one call note and its raw transcript,
// both copied from fixtures/edits.
struct EditLibrary {
    TempHome home;
    QString root;
    QString note;  // Calls/2026-03-09 1330 Call Zoom.md
    QString raw;   // the note's raw transcript

    explicit EditLibrary(const QString& noteFixture = QStringLiteral("call.md"));
    static QString fixture(const QString& name);
    // Writes a note into Calls and returns its path.
    QString addNote(const QString& fileName, const QString& text) const;
};

// Records what the editor told the voice memory.
class RecordingVoiceLearning : public VoiceLearning {
public:
    struct Call {
        QString kind;  // "renamed", "named", "dismissed"
        QString notePath;
        QString before;
        QString first;   // from / id
        QString second;  // to / name
        QString via;
        bool operator==(const Call&) const = default;
    };
    QList<Call> calls;

    void ownerRenamed(const QString& notePath, const QString& before, const QString& from, const QString& to,
                      const QString&) override {
        calls.append({QStringLiteral("renamed"), notePath, before, from, to, {}});
    }
    void ownerNamed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                    const QString& via, const QString&) override {
        calls.append({QStringLiteral("named"), notePath, before, id, name, via});
    }
    void ownerDismissed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                        const QString&) override {
        calls.append({QStringLiteral("dismissed"), notePath, before, id, name, {}});
    }
};
