#include "StreamStore.h"

#include "Log.h"
#include "NoteFiles.h"
#include "NoteParser.h"
#include "SortByKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

StreamStore::StreamStore(QObject* parent) : QObject(parent) {}

QString StreamStore::projectKey(const QString& project) {
    const QStringList words = project.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? project : words.front();
}

bool StreamStore::belongsToKey(const StreamNote& note, const QString& key) {
    return note.project && note.project->contains(key, Qt::CaseInsensitive);
}

bool StreamStore::belongs(const StreamNote& note, const QString& project) {
    return belongsToKey(note, projectKey(project));
}

StreamStore::Scan StreamStore::scan(const QString& root) {
    Scan result;
    const QDir dir(root);
    SharedTexts texts;
    for (const auto& [folder, kind] : {std::pair{"Calls", NoteKind::Call}, std::pair{"Dictations", NoteKind::Dictation}}) {
        const QStringList paths = NoteFiles::markdownFiles(dir.filePath(QLatin1String(folder)));
        result.notes.reserve(result.notes.size() + paths.size());
        for (const QString& path : paths) {
            if (auto note = NoteParser::streamNote(path, kind, &texts)) result.notes.append(std::move(*note));
        }
    }
    sortByKeyDescending(result.notes, [](const StreamNote& note) { return note.date.toMSecsSinceEpoch(); });
    for (const QString& path : NoteFiles::markdownFiles(dir.filePath(QStringLiteral("Projects")))) {
        ProjectCount project{NoteFiles::baseName(path), 0};
        const QString key = projectKey(project.name);
        project.count = static_cast<int>(std::count_if(result.notes.cbegin(), result.notes.cend(),
                                                       [&key](const StreamNote& note) {
                                                           return belongsToKey(note, key);
                                                       }));
        result.projects.append(project);
    }
    std::stable_sort(result.projects.begin(), result.projects.end(),
                     [](const ProjectCount& a, const ProjectCount& b) { return a.count > b.count; });
    return result;
}

void StreamStore::reload(const QString& root, std::function<void()> then) {
    // Checked on the GUI thread only, where the store is deleted.
    QPointer<StreamStore> guard(this);
    const quint64 generation = ++m_lastStarted;
    ++m_inFlight;
    QThreadPool::globalInstance()->start([guard, root, generation, then = std::move(then)]() mutable {
        QElapsedTimer timer;
        timer.start();
        Scan result = scan(root);
        Log::line(QStringLiteral("stream scanned %1 notes in %2ms").arg(result.notes.size()).arg(timer.elapsed()));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, result = std::move(result), then = std::move(then)]() mutable {
                if (!guard) return;
                --guard->m_inFlight;
                // Scans overlap; one started before a later one has published
                // would bring back notes that are gone since.
                if (generation > guard->m_lastPublished) {
                    guard->m_lastPublished = generation;
                    guard->publish(std::move(result));
                }
                if (then) then();
            },
            Qt::QueuedConnection);
    });
}

void StreamStore::publish(Scan scan) {
    m_notes = std::move(scan.notes);
    emit notesChanged();
    m_projects = std::move(scan.projects);
    emit projectsChanged();
}

#include "moc_StreamStore.cpp"
