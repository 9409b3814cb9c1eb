#include "NoteEditor.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteParser.h"
#include "PeoplePagesChanges.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace NoteEditor {
namespace {

void rewriteField(const QString& notePath, const QString& key, const QString& value) {
    writeNote(notePath, Frontmatter::upsert(readNote(notePath), {{key, value}}));
}

// Qt falls back to "files" in the working folder when it can make no Trash
// at all; with the home Trash in place that fallback is never taken.
bool homeTrashUsable() {
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    return QDir().mkpath(trash + QStringLiteral("/files")) && QDir().mkpath(trash + QStringLiteral("/info"));
}

// The recording a note's `audio` value names, when that is ours to move
// with the note: a file with an audio extension in the recordings folder or
// beside the note. A value can name any file of the library (a People page,
// another note): those stay where they are.
std::optional<QString> recordingOf(const QString& notePath, const QString& audio, const QString& root) {
    static const QStringList extensions{QStringLiteral("m4a"), QStringLiteral("mp4"), QStringLiteral("aac"),
                                        QStringLiteral("caf"), QStringLiteral("wav"), QStringLiteral("mp3"),
                                        QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("oga"),
                                        QStringLiteral("opus"), QStringLiteral("aif"), QStringLiteral("aiff")};
    const std::optional<QString> recording = QuilloryPaths::audioURL(audio, root);
    if (!recording) return std::nullopt;
    const QFileInfo file(*recording);
    if (!extensions.contains(file.suffix().toLower())) return std::nullopt;
    if (file.exists() && !file.isFile()) return std::nullopt;
    const QString folder = QDir::cleanPath(file.absolutePath());
    if (folder != QDir::cleanPath(QuilloryPaths::audioDir()) &&
        folder != QDir::cleanPath(QFileInfo(notePath).absolutePath()))
        return std::nullopt;
    return recording;
}

}  // namespace

void addParticipant(const QString& notePath, const QString& name, const QString& root) {
    const QString text = readNote(notePath);
    QStringList participants = NoteParser::listInline(text, QStringLiteral("participants"));
    if (participants.contains(name)) return;
    participants.append(name);
    writeNote(notePath, Frontmatter::upsert(text, {{QStringLiteral("participants"), Frontmatter::inlineList(participants)}}));
    rebuildIndex(root);
}

void assignProject(const QString& notePath, const std::optional<QString>& project, const QString& root) {
    rewriteField(notePath, QStringLiteral("projects"),
                 Frontmatter::inlineList(project ? QStringList{*project} : QStringList{}));
    rebuildIndex(root);
}

void setGuidance(const QString& notePath, const QString& text) {
    QStringList pieces;
    for (const QString& piece : Frontmatter::splitAtLineBreaks(text)) {
        const QString trimmed = Frontmatter::trimBlanks(piece);
        if (!trimmed.isEmpty()) pieces.append(trimmed);
    }
    const QString note = readNote(notePath);
    const QString guidance = pieces.join(QStringLiteral(" / "));
    writeNote(notePath, guidance.isEmpty() ? Frontmatter::remove(note, {QStringLiteral("guidance")})
                                           : Frontmatter::upsert(note, {{QStringLiteral("guidance"), guidance}}));
}

void setSource(const QString& notePath, const QString& source, const QString& root) {
    rewriteField(notePath, QStringLiteral("label"), QStringLiteral("Call ") + source);
    rebuildIndex(root);
}

void trash(const QString& notePath, const QString& root) {
    if (!homeTrashUsable())
        throw EditError(QStringLiteral("The note %1 could not be moved to the Trash: there is no Trash folder to move it to")
                            .arg(notePath));
    const QString text = AtomicFile::readText(notePath).value_or(QString());
    const auto audio = Frontmatter::value(text, QStringLiteral("audio"));
    if (audio && !audio->isEmpty()) {
        if (const auto recording = recordingOf(notePath, *audio, root)) {
            if (QFileInfo::exists(*recording) && !QFile::moveToTrash(*recording))
                Log::line(QStringLiteral("could not move the recording %1 to the Trash").arg(*recording));
        } else {
            Log::line(QStringLiteral("%1 names no recording in the recordings folder or beside it; left in place")
                          .arg(*audio));
        }
    }
    QFile note(notePath);
    if (!note.moveToTrash()) {
        throw EditError(QStringLiteral("The note %1 could not be moved to the Trash: %2").arg(notePath, note.errorString()));
    }
    // A trashed People page takes its name and aliases with it.
    if (QDir::cleanPath(QFileInfo(notePath).absolutePath()) == QDir::cleanPath(QDir(root).filePath(QStringLiteral("People"))))
        PeoplePagesChanges::bump();
    rebuildIndex(root);
}

QString createProject(const QString& name, const QString& root) {
    const QString fileName = sanitize(name);
    if (fileName.isEmpty()) throw PageError(QStringLiteral("No page name can be made from \"%1\".").arg(name));
    const QString folder = QDir(root).filePath(QStringLiteral("Projects"));
    if (!AtomicFile::makeFolders(folder)) throw PageError(QStringLiteral("Could not create the folder %1.").arg(folder));
    const QString path = QDir(folder).filePath(fileName + QStringLiteral(".md"));
    if (QFileInfo::exists(path)) return path;
    AtomicFile::writeText(path, QStringLiteral("---\nstatus: active\n---\n\n# ") + Frontmatter::singleLine(name) +
                                    QLatin1Char('\n'),
                          AtomicFile::Folder::MustExist, root);
    rebuildIndex(root);
    return path;
}

void ensurePersonPage(const QString& name, const QString& root) {
    if (createPersonPageIfMissing(name, root)) rebuildIndex(root);
}

}  // namespace NoteEditor
