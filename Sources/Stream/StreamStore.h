#pragma once

#include "StreamNote.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// One project page with the number of notes that belong to it.
struct ProjectCount {
    QString name;
    int count = 0;
    bool operator==(const ProjectCount&) const = default;
};

// The in-memory picture of the library that a view shows: every call and
// dictation note newest first, and the project pages with their counts.
// Filled by a full scan on the thread pool; the lists are replaced whole on
// the GUI thread.
class StreamStore : public QObject {
    Q_OBJECT

public:
    struct Scan {
        QList<StreamNote> notes;
        QList<ProjectCount> projects;
    };

    explicit StreamStore(QObject* parent = nullptr);

    const QList<StreamNote>& notes() const { return m_notes; }
    const QList<ProjectCount>& projects() const { return m_projects; }

    // Returns at once; `then` runs on the GUI thread after both lists are
    // published. A scan that ends after a later-started one has published is
    // dropped, its `then` still runs. A store destroyed before the scan ends
    // publishes nothing.
    void reload(const QString& root, std::function<void()> then = {});

    static Scan scan(const QString& root);

    // True while a reload has not ended.
    bool scanning() const { return m_inFlight > 0; }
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
    int m_inFlight = 0;
};
