#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points TMPDIR at a folder of the test's own while it lives, so checks that
// count scratch folders see none of the tests running beside it.
class PrivateTempFolder {
public:
    PrivateTempFolder() : m_saved(qgetenv("TMPDIR")), m_hadOne(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", m_folder.path().toLocal8Bit());
    }
    ~PrivateTempFolder() {
        if (m_hadOne)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

private:
    QTemporaryDir m_folder;
    QByteArray m_saved;
    bool m_hadOne;
};
