#pragma once

#include "IndexEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>
#include <utility>

// The managed "## Calls" section of People and Projects pages, the alias
// file "EntityAliases.md", and the refresh that keeps every page's section
// in step with the notes on each rebuild of the index.
namespace EntityPages {

// One line of a page's managed section.
struct Entry {
    QString date;  // yyyy-MM-dd
    QString note;  // the note's wiki-link name
    QString gist;
    QString source;

    QString id() const { return date + note; }
    bool operator==(const Entry&) const = default;
};

struct Split {
    QString user;
    QString managed;
};

// Speaker labels that name nobody: "mic", "system", "unknown", "Speaker 2"...
bool isPlaceholderSpeaker(const QString& name);

QString renderSection(const QList<Entry>& entries);
Split splitManaged(const QString& body);
// The body's own part, then the section after exactly one blank line.
QString withSection(const QString& body, const QString& section);
QList<Entry> entries(const QString& bodyWithSection);
QList<Entry> mergedEntries(const QList<Entry>& first, const QList<Entry>& second);

QString aliasFilePath(const QString& root);
// Lower-case alias to canonical name, from "## People".
QHash<QString, QString> parseAliasFile(const QString& text);
// Lower-case words of "## Not names".
QSet<QString> parseNotNames(const QString& text);
QSet<QString> notNames(const QString& root);
// Adds a word to "## Not names"; throws AtomicFile::WriteError.
void addNotName(const QString& word, const QString& root);

// Page refresh: rewrites the managed section of every People and Projects
// page from the index records (newest first) and creates People pages for
// new names of calls. Never throws. Asked to stop, it ends between two pages.
void accumulate(const QList<IndexEntry>& records, const QString& root, const QString& owner,
                std::stop_token stop = {});
// One record per capture, preferring the call note.
QList<IndexEntry> deduped(const QList<IndexEntry>& records);
// A raw name as a page name or a clean name; nothing for a placeholder.
std::optional<QString> resolvePerson(const QString& raw, const QStringList& pages,
                                     const QHash<QString, QString>& aliases);
// The existing project page a raw project name refers to.
std::optional<QString> matchProject(const QString& raw, const QStringList& pages);
QString renderSection(const QList<IndexEntry>& records);
// The alias file joined with every People page's own aliases.
QHash<QString, QString> aliasMap(const QString& root);

}  // namespace EntityPages
