#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

// A run's call note, followed when the owner renames it while the run works
// on it: the run finds it under its new name in its folder, by the file it
// last saw there, else by its recording, as a command-line job that waited
// for another process's run does. A note moved out of its folder (to the
// Trash) is gone for the run. Not thread-safe: one run holds one.
class NoteTrail {
public:
    // The note is known by the key NoteRunLock::keyOf gives it now.
    NoteTrail(QString path, QString root);
    NoteTrail(QString path, QString root, QString key);

    const QString& key() const { return m_key; }
    // Where the note was last found, or written by the run.
    const QString& path() const { return m_path; }
    // Whether the run found it elsewhere than where it left it: the owner
    // named it.
    bool renamedByOwner() const { return m_renamedByOwner; }

    // The note now: its path while a file is there, else the file of its
    // folder that is the one last seen (a rename keeps it), else the one
    // with the same recording (names of its date looked at first); none when
    // it is gone.
    std::optional<QString> find();
    // The run itself moved the note there.
    void movedTo(const QString& path);

    // The note's text now, wherever it went; none when it is gone or cannot
    // be read.
    std::optional<QString> read();
    // AtomicFile::rewriteText of the note, following it when it was renamed
    // between its reads and the swap. Throws AtomicFile::Gone when it is
    // nowhere, and what rewriteText throws.
    std::optional<QString> rewrite(const std::function<std::optional<QString>(const QString& text)>& change);

private:
    void remember();

    QString m_path;
    std::optional<std::pair<quint64, quint64>> m_file;  // device and inode of the note last seen
    QString m_root;
    QString m_key;
    bool m_renamedByOwner = false;
};
