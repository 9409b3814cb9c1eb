#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

// A private home folder for one test: HOME and the XDG folders point into a
// temporary folder, and the user defaults live there too. Everything is put
// back, and the folder removed, when the object goes.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }
    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString documents() const { return path() + QStringLiteral("/Documents"); }
    // Creates a file with the given content (and its folders); returns its path.
    QString write(const QString& relativePath, const QByteArray& content) const;

    // Points HOME and the XDG variables at `home` for the whole process.
    static void redirectProcess(const QString& home);

private:
    QTemporaryDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
};
