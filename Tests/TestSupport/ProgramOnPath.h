#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// While it lives, a program is found on PATH under the given name (a link
// to `target`, in a folder of the test's own put first); with no name, PATH
// names only an empty folder, so no program of the machine is found by name.
class ProgramOnPath {
public:
    ProgramOnPath(const QString& name, const QString& target) : m_saved(qgetenv("PATH")) {
        if (name.isEmpty()) {
            qputenv("PATH", QFile::encodeName(m_folder.path()));
            return;
        }
        QFile::link(target, m_folder.filePath(name));
        qputenv("PATH", QFile::encodeName(m_folder.path()) + (m_saved.isEmpty() ? QByteArray() : ":" + m_saved));
    }
    ~ProgramOnPath() { qputenv("PATH", m_saved); }
    ProgramOnPath(const ProgramOnPath&) = delete;
    ProgramOnPath& operator=(const ProgramOnPath&) = delete;

private:
    QTemporaryDir m_folder;
    QByteArray m_saved;
};
