#include "ReviewActions.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "FrontmatterJson.h"
#include "LibraryWriteLock.h"
#include "NoteEditor.h"
#include "NoteFiles.h"
#include "NoteParser.h"
#include "PageDocument.h"
#include "PeoplePagesChanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace ReviewActions {
namespace {

QString readPage(const QString& path) {
    if (auto text = AtomicFile::readText(path)) return *text;
    throw NoteEditor::PageError(QStringLiteral("The page %1 could not be read as UTF-8 text.").arg(path));
}

// Sets a People page's `aliases` and writes it; readers of page names hear of it.
void writeAliases(const QString& path, const QString& text, const QStringList& aliases) {
    AtomicFile::writeText(path, Frontmatter::upsert(text, {{QStringLiteral("aliases"), Frontmatter::inlineList(aliases)}}),
                          AtomicFile::Folder::MustExist, PageDocument::libraryOf(path));
    PeoplePagesChanges::bump();
}

QString noteFileName(const QString& notePath) { return QFileInfo(notePath).fileName(); }

// Both names on one page, or `into` only an alias of `from` (no page of its
// own): the merge would delete the page it keeps, or the alias would pull the
// renamed notes back to the deleted page on the next index rebuild.
void refuseSelfMerge(const QString& from, const QString& into, const QString& root) {
    if (from.compare(into, Qt::CaseInsensitive) == 0 ||
        NoteEditor::sanitize(from).compare(NoteEditor::sanitize(into), Qt::CaseInsensitive) == 0)
        throw MergeError(QStringLiteral("%1 and %2 are one person; there is nothing to merge.").arg(from, into));
    if (QFileInfo::exists(NoteEditor::personPagePath(into, root))) return;
    const QString canonical = EntityPages::aliasMap(root).value(into.toLower());
    if (!canonical.isEmpty() &&
        NoteEditor::sanitize(canonical).compare(NoteEditor::sanitize(from), Qt::CaseInsensitive) == 0)
        throw MergeError(QStringLiteral("%1 cannot be merged into %2: %2 is an alias of %1.").arg(from, into));
}

}  // namespace

QStringList normalizedAliases(const QStringList& aliases, const std::optional<QString>& excluding) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& alias : aliases) {
        QString text = alias;
        text.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char('['), QLatin1Char(' ')).replace(QLatin1Char(']'), QLatin1Char(' '));
        text = text.trimmed();
        if (text.isEmpty()) continue;
        if (excluding && text.compare(*excluding, Qt::CaseInsensitive) == 0) continue;
        if (seen.contains(text.toLower())) continue;
        seen.insert(text.toLower());
        kept.append(text);
    }
    return kept;
}

QStringList setAliases(const QString& person, const QStringList& aliases, const QString& root) {
    const LibraryWriteLock turn;  // from the page's read to its write
    NoteEditor::ensurePersonPage(person, root);
    const QString path = NoteEditor::personPagePath(person, root);
    const QString text = readPage(path);
    const QStringList cleaned = normalizedAliases(aliases, person);
    writeAliases(path, text, cleaned);
    CaptureJournal::append(QStringLiteral("alias-edit"),
                           {{QStringLiteral("person"), person},
                            {QStringLiteral("aliases"), QJsonArray::fromStringList(cleaned)}});
    return cleaned;
}

QString proseBelowTitle(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty()) {
        if (Frontmatter::trimBlanks(lines.front()).isEmpty()) {
            lines.removeFirst();
            continue;
        }
        if (lines.front().startsWith(QLatin1String("# "))) lines.removeFirst();
        break;
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QStringList mergePerson(const QString& from, const QString& into, const QString& root) {
    const LibraryWriteLock turn;  // from the pages' reads to their writes
    refuseSelfMerge(from, into, root);
    const QString loserPath = NoteEditor::personPagePath(from, root);
    const QString winnerPath = NoteEditor::personPagePath(into, root);
    NoteEditor::ensurePersonPage(into, root);
    const std::optional<PageDocument> loser = PageDocument::load(loserPath);

    const QString winnerText = readPage(winnerPath);
    QStringList wanted = {from};
    wanted += NoteParser::listInline(winnerText, QStringLiteral("aliases"));
    if (loser) wanted += loser->aliases;
    writeAliases(winnerPath, winnerText, normalizedAliases(wanted, into));

    if (const auto winner = PageDocument::load(winnerPath)) {
        QString ownerPart = winner->userBody();
        if (loser) {
            const QString prose = proseBelowTitle(loser->userBody());
            if (!prose.isEmpty()) {
                if (!ownerPart.endsWith(QLatin1Char('\n'))) ownerPart += QLatin1Char('\n');
                ownerPart += QStringLiteral("\n## Merged from ") + from + QStringLiteral("\n\n") + prose + QLatin1Char('\n');
            }
        }
        const QList<EntityPages::Entry> entries =
            EntityPages::mergedEntries(winner->calls(), loser ? loser->calls() : QList<EntityPages::Entry>{});
        const QString newBody = EntityPages::withSection(ownerPart, EntityPages::renderSection(entries));
        if (newBody != winner->body) winner->savingBody(newBody);
    }

    QStringList changed;
    QStringList notes = NoteFiles::markdownFiles(QDir(root).filePath(QStringLiteral("Calls")));
    std::sort(notes.begin(), notes.end());
    for (const QString& note : notes) {
        const auto text = AtomicFile::readText(note);
        if (!text) continue;
        for (const QString& participant : NoteParser::listInline(*text, QStringLiteral("participants"))) {
            if (participant.compare(from, Qt::CaseInsensitive) != 0) continue;
            NoteEditor::renameSpeaker(note, participant, into, root);
            changed.append(note);
            break;
        }
    }

    if (QFile::remove(loserPath)) PeoplePagesChanges::bump();
    NoteEditor::rebuildIndex(root);
    CaptureJournal::append(QStringLiteral("review-merge"), {{QStringLiteral("loser"), from},
                                                           {QStringLiteral("winner"), into},
                                                           {QStringLiteral("notes"), changed.size()}});
    return changed;
}

void createPage(const QString& notePath, const QString& name, const QString& root) {
    NoteEditor::ensurePersonPage(name, root);
    NoteEditor::rebuildIndex(root);
    CaptureJournal::append(QStringLiteral("review-create-page"),
                           {{QStringLiteral("note"), noteFileName(notePath)}, {QStringLiteral("name"), name}});
}

void aliasParticipant(const QString& notePath, const QString& misheard, const QString& canonical, const QString& root) {
    const LibraryWriteLock turn;  // from the page's read to its write
    NoteEditor::ensurePersonPage(canonical, root);
    const QString path = NoteEditor::personPagePath(canonical, root);
    const QString text = readPage(path);
    QStringList aliases = NoteParser::listInline(text, QStringLiteral("aliases"));
    const bool known = std::any_of(aliases.begin(), aliases.end(), [&](const QString& alias) {
        return alias.compare(misheard, Qt::CaseInsensitive) == 0;
    });
    if (!known) {
        aliases.append(misheard);
        writeAliases(path, text, aliases);
    }
    CaptureJournal::append(QStringLiteral("review-alias"), {{QStringLiteral("note"), noteFileName(notePath)},
                                                           {QStringLiteral("misheard"), misheard},
                                                           {QStringLiteral("canonical"), canonical}});
    NoteEditor::renameSpeaker(notePath, misheard, canonical, root);
}

void markNotAName(const QString& notePath, const QString& name, const QString& root) {
    const QString text = NoteEditor::readNote(notePath);
    QList<Frontmatter::Update> updates;
    QStringList removals;
    if (auto namedBy = FrontmatterJson::stringObject(Frontmatter::value(text, QStringLiteral("named_by")))) {
        namedBy->remove(name);
        if (namedBy->isEmpty())
            removals.append(QStringLiteral("named_by"));
        else
            updates.append({QStringLiteral("named_by"), FrontmatterJson::compact(*namedBy)});
    }
    QStringList automatic = NoteParser::listInline(text, QStringLiteral("participants_auto"));
    automatic.removeAll(name);
    if (automatic.isEmpty())
        removals.append(QStringLiteral("participants_auto"));
    else
        updates.append({QStringLiteral("participants_auto"), Frontmatter::inlineList(automatic)});
    QStringList participants = NoteParser::listInline(text, QStringLiteral("participants"));
    participants.removeAll(name);
    updates.append({QStringLiteral("participants"), Frontmatter::inlineList(participants)});

    NoteEditor::writeNote(notePath, Frontmatter::upsert(Frontmatter::remove(text, removals), updates));
    EntityPages::addNotName(name, root);
    NoteEditor::rebuildIndex(root);
    CaptureJournal::append(QStringLiteral("review-not-a-name"),
                           {{QStringLiteral("note"), noteFileName(notePath)}, {QStringLiteral("name"), name}});
}

}  // namespace ReviewActions
