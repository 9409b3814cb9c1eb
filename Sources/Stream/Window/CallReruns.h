#pragma once

#include "CallRunUnderWay.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

// The call pipeline's re-runs as the reading pane asks for them, behind an
// interface so that the pane can be tested with a fake and the pipeline can
// be wired in by the application.
class CallReruns : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallReruns() override = default;

    // Both block until the run has ended, whatever its outcome (the note's
    // status shows it), and are called from a pool thread. They return where
    // the note lies afterwards (a run may rename it). While the note has a
    // run under way, whoever started it, they run nothing and throw
    // CallRunRefused.
    virtual QString regenerate(const QString& notePath, const QString& root, const QString& ownerName) = 0;
    virtual QString retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                 const std::optional<QString>& language) = 0;
    // Returns at once; a rewrite already waiting for the note starts its wait again.
    virtual void scheduleSummaryRegeneration(const QString& notePath, const QString& root, const QString& ownerName,
                                             std::chrono::milliseconds debounce) = 0;
    virtual bool isSummaryRegenPending(const QString& notePath) = 0;
    // The speech model calls are transcribed with, by the name its download
    // shows under; none for a cloud service.
    virtual std::optional<QString> callSpeechModel() const { return std::nullopt; }
    // The note's run under way, whoever started it, in this process or
    // another; none when none is, and then `left`, when given, is the id of
    // the run whose lock file a killed process left (empty when none did).
    // Called from any thread (it reads files).
    virtual std::optional<CallRunUnderWay> runUnderWay(const QString& notePath, const QString& root,
                                                       QString* left = nullptr) const {
        Q_UNUSED(notePath);
        Q_UNUSED(root);
        if (left) left->clear();
        return std::nullopt;
    }

signals:
    // Emitted on the GUI thread around a debounced summary rewrite.
    void summaryRegenState(const QString& notePath, bool pending);
    // A run of some note, in this process or another, was asked for or
    // ended (or its process was killed); also every few seconds while a
    // lock file is there (NoteRunWatch), for what no event tells.
    void runsUnderWayChanged();
};
