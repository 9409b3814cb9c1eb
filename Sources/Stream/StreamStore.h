#pragma once

#include "StreamNote.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <stop_token>

// One project page with the number of notes that belong to it.
struct ProjectCount {
    QString name;
    int count = 0;
    bool operator==(const ProjectCount&) const = default;
};

// The in-memory picture of the library that a view shows: every call and
// dictation note newest first, and the project pages with their counts.
// Filled by a full scan off the GUI thread; the lists are replaced whole on
// the GUI thread. A store may show a large library's newest notes on its
// first fill before the rest is read.
class StreamStore : public QObject {
    Q_OBJECT

public:
    struct Scan {
        QList<StreamNote> notes;
        QList<ProjectCount> projects;
    };

    explicit StreamStore(QObject* parent = nullptr);
    // A scan under way ends at its next note.
    ~StreamStore() override;

    // Notes the first list of a large library holds at least: more than a
    // tall window shows.
    static constexpr int kFirstRows = 100;

    const QList<StreamNote>& notes() const { return m_notes; }
    const QList<ProjectCount>& projects() const { return m_projects; }

    // Returns at once; `then` runs on the GUI thread after both lists are
    // published. A scan that ends after a later-started one has published is
    // dropped, its `then` still runs. A store destroyed before the scan ends
    // publishes nothing.
    void reload(const QString& root, std::function<void()> then = {});
    // Until the store has published once, a reload of a large library first
    // lists its newest notes and its project pages, not yet counted (their
    // counts are 0 and published() is false), then both lists whole. Off by
    // default.
    void setFirstRowsFirst(bool on) { m_firstRowsFirst = on; }

    // The whole library. `firstRows`, when given and the library holds more
    // than kFirstRows notes, gets the notes that head the list (at least
    // kFirstRows of them, newest first) once they are read, before the rest:
    // a note's file name bounds its date (a call's starts with its local
    // start, a month's dictations with the month), so the newest names are
    // read first and a note counts as heading the list once no unread name
    // can be newer. A note whose date contradicts its name may be missing
    // from them; the whole list has it. A stopped scan ends at its next note
    // with what it had read.
    static Scan scan(const QString& root, std::stop_token stop = {},
                     const std::function<void(QList<StreamNote>)>& firstRows = {});

    // True while a reload has not ended.
    bool scanning() const { return m_inFlight > 0; }
    // Waits until no scan of any store runs; a scan whose store is gone ends
    // at its next note.
    static void waitForScans();
    // True once a reload has published; until then empty lists say nothing
    // about the library.
    bool published() const { return m_lastPublished > 0; }

    // A note belongs to project page P when its project contains P's key
    // (P's first word), in any letter case.
    static bool belongs(const StreamNote& note, const QString& project);
    static QString projectKey(const QString& project);
    static bool belongsToKey(const StreamNote& note, const QString& key);

signals:
    void notesChanged();
    void projectsChanged();

private:
    void publish(Scan scan);

    QList<StreamNote> m_notes;
    QList<ProjectCount> m_projects;
    quint64 m_lastStarted = 0;
    quint64 m_lastPublished = 0;
    bool m_firstRowsFirst = false;
    quint64 m_firstRowsShown = 0;  // the reload whose first rows are listed
    int m_inFlight = 0;
    std::stop_source m_stop;
};
