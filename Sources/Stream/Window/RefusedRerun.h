#pragma once

#include "CallRunUnderWay.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// A re-run the owner asked for that was not started, since another run had
// the note, and what its line says as the note's runs come and go. It speaks
// of that run alone: while it works, that it does; once it has ended, how it
// left the note (finished, failed, or ended without finishing, as a killed
// run does); once another run has the note, nothing, since the box speaks of
// that one.
class RefusedRerun {
public:
    // One look at the note's runs: the run under way; with none, the note's
    // status as it stood then, and the id of the run whose lock file a
    // killed process left (NoteRunLock::holder). A note not there (a run
    // renamed it) tells nothing of how its run ended.
    struct Look {
        std::optional<CallRunUnderWay> underWay;
        QString status;
        QString left;
        bool noteThere = true;
        bool operator==(const Look&) const = default;
    };

    // `asked` names what the owner pressed, at `at`; `run` had the note then.
    RefusedRerun(QString asked, QDateTime at, CallRunUnderWay run);

    // What a look found, the looks taken in order.
    void looked(const Look& look);
    // The line; none once another run has the note.
    std::optional<QString> line(const QLocale& locale = QLocale()) const;
    bool runEnded() const { return m_endStatus.has_value(); }
    const CallRunUnderWay& run() const { return m_run; }

private:
    QString m_asked;
    QDateTime m_at;
    CallRunUnderWay m_run;
    // Once the run has ended: the status it left the note at, empty when it
    // did not say (killed).
    std::optional<QString> m_endStatus;
    bool m_gone = false;
};
