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
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

struct Listed {
    QString path;
    NoteKind kind;
};

constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

// The number written with `count` digits at `at` of `name`; -1 when one is
// no digit.
int digitsAt(QStringView name, qsizetype at, qsizetype count) {
    if (name.size() < at + count) return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = name[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// A moment (milliseconds since the epoch) that no note of this file name is
// dated at or after: a call note's name starts with its start as local wall
// time, "yyyy-MM-dd HHmm", a month's dictations with "yyyy-MM" and a blank.
// Named in any time zone, the moment lies at most 14 hours after that wall
// time read as UTC. Unbounded when the name starts otherwise.
qint64 latestByName(QStringView name) {
    constexpr qint64 minute = 60 * 1000, zoneSlack = 14 * 60 * minute;
    constexpr qint64 epochDay = 2440588;  // the Julian day of 1970-01-01
    const auto wall = [](const QDate& day, int minutes) {
        return (day.toJulianDay() - epochDay) * 24 * 60 * minute + minutes * minute + zoneSlack;
    };
    const int year = digitsAt(name, 0, 4), month = digitsAt(name, 5, 2);
    if (year < 0 || month < 1 || month > 12 || name.size() < 8 || name[4] != u'-' || !QDate(year, month, 1).isValid())
        return kUnbounded;
    if (name[7] == u' ') return wall(QDate(year, month, 1).addMonths(1), 0);
    if (name[7] != u'-' || name.size() < 15 || name[10] != u' ') return kUnbounded;
    const int day = digitsAt(name, 8, 2), hour = digitsAt(name, 11, 2), minutes = digitsAt(name, 13, 2);
    const QDate date(year, month, std::max(day, 1));
    if (day < 1 || !date.isValid() || hour < 0 || hour > 23 || minutes < 0 || minutes > 59) return kUnbounded;
    return wall(date, hour * 60 + minutes + 1);
}

// Reads the notes with the newest names until at least `rows` are sure to
// head the list, hands those to `firstRows` newest first, and returns every
// note it read by its place in the listing.
std::unordered_map<size_t, StreamNote> readFirstRows(const std::vector<Listed>& listed, int rows, SharedTexts& texts,
                                                     const std::stop_token& stop,
                                                     const std::function<void(QList<StreamNote>)>& firstRows) {
    std::vector<std::pair<qint64, size_t>> byName;  // (latest date, place)
    byName.reserve(listed.size());
    for (size_t at = 0; at < listed.size(); ++at) {
        const QString& path = listed[at].path;
        byName.emplace_back(latestByName(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1)), at);
    }
    std::stable_sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::unordered_map<size_t, StreamNote> read;
    std::vector<std::pair<qint64, size_t>> sure;  // (date, place)
    for (size_t next = 0;;) {
        // A first batch, then as many again as were read.
        const size_t until = std::min(byName.size(), next + std::max(size_t(rows), next));
        for (; next < until; ++next) {
            if (stop.stop_requested()) return read;
            const Listed& entry = listed[byName[next].second];
            if (auto note = NoteParser::streamNote(entry.path, entry.kind, &texts))
                read.emplace(byName[next].second, std::move(*note));
        }
        // Every note still unread is dated before this.
        const qint64 bound = next < byName.size() ? byName[next].first : std::numeric_limits<qint64>::min();
        if (bound == kUnbounded) continue;
        sure.clear();
        for (const auto& [at, note] : read) {
            const qint64 date = note.date.toMSecsSinceEpoch();
            if (date >= bound) sure.emplace_back(date, at);
        }
        if (sure.size() >= size_t(rows) || next == byName.size()) break;
    }
    // The whole list's order: newest first, equal dates in listing order.
    std::sort(sure.begin(), sure.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    QList<StreamNote> head;
    head.reserve(qsizetype(sure.size()));
    for (const auto& [date, at] : sure) head.append(read.at(at));
    firstRows(std::move(head));
    return read;
}

// The scans' own threads. Not Qt's global pool: Qt 6.4 paints on it too (a
// paint splits its fills across that pool and waits for them), and on one
// core that pool has one thread, so a long scan there held every paint, the
// first rows' and the quit's included, until the whole library was read.
// Waited for when the application object goes, as Qt's pool is.
QThreadPool& scanPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("library-scans"));
        // Rescans may start while an earlier one still reads.
        pool->setMaxThreadCount(4);
    }
    return *pool;
}

}  // namespace

StreamStore::StreamStore(QObject* parent) : QObject(parent) {}

StreamStore::~StreamStore() { m_stop.request_stop(); }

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

StreamStore::Scan StreamStore::scan(const QString& root, std::stop_token stop,
                                    const std::function<void(QList<StreamNote>)>& firstRows) {
    Scan result;
    const QDir dir(root);
    SharedTexts texts;
    std::vector<Listed> listed;
    for (const auto& [folder, kind] : {std::pair{"Calls", NoteKind::Call}, std::pair{"Dictations", NoteKind::Dictation}}) {
        const QStringList paths = NoteFiles::markdownFiles(dir.filePath(QLatin1String(folder)), stop);
        listed.reserve(listed.size() + size_t(paths.size()));
        for (const QString& path : paths) listed.push_back({path, kind});
    }
    std::unordered_map<size_t, StreamNote> early;
    if (firstRows && listed.size() > size_t(kFirstRows)) early = readFirstRows(listed, kFirstRows, texts, stop, firstRows);
    result.notes.reserve(qsizetype(listed.size()));
    for (size_t at = 0; at < listed.size() && !stop.stop_requested(); ++at) {
        if (const auto read = early.find(at); read != early.end()) {
            result.notes.append(std::move(read->second));
            early.erase(read);
        } else if (auto note = NoteParser::streamNote(listed[at].path, listed[at].kind, &texts)) {
            result.notes.append(std::move(*note));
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
    // Only a store that lists nothing yet gets the first rows on their own:
    // in a rescan they would hide every other row for a moment.
    std::function<void(QList<StreamNote>)> firstRows;
    if (m_firstRowsFirst && m_lastPublished == 0) {
        firstRows = [guard, generation, pagesFolder = QDir(root).filePath(QStringLiteral("Projects"))](QList<StreamNote> head) {
            // The pages come with the first rows, so that their list does not
            // push the rows down later; they are counted with the whole list.
            QList<ProjectCount> pages;
            for (const QString& path : NoteFiles::markdownFiles(pagesFolder)) pages.append({NoteFiles::baseName(path), 0});
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, generation, head = std::move(head), pages = std::move(pages)]() mutable {
                    if (!guard || guard->m_lastPublished > 0 || generation < guard->m_firstRowsShown) return;
                    guard->m_firstRowsShown = generation;
                    guard->publish(Scan{std::move(head), std::move(pages)});
                },
                Qt::QueuedConnection);
        };
    }
    scanPool().start([guard, root, generation, stop = m_stop.get_token(),
                                          firstRows = std::move(firstRows), then = std::move(then)]() mutable {
        QElapsedTimer timer;
        timer.start();
        Scan result = scan(root, stop, firstRows);
        // Its store is gone: nobody waits for the rest.
        if (stop.stop_requested()) return;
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

void StreamStore::waitForScans() { scanPool().waitForDone(); }

void StreamStore::publish(Scan scan) {
    m_notes = std::move(scan.notes);
    emit notesChanged();
    m_projects = std::move(scan.projects);
    emit projectsChanged();
}

#include "moc_StreamStore.cpp"
