#include "LibraryFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <gtest/gtest.h>

namespace LibraryFixture {

QString sourceDir() {
    return QStringLiteral(CONTEXT_FIXTURES "/library");
}

QString write(const QString& path, const QByteArray& content, const QDateTime& modified) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.flush();
    if (modified.isValid()) {
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    return path;
}

QString read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(missing)");
    return QString::fromUtf8(file.readAll());
}

void touchAll(const QString& folder, const QDateTime& modified) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

void copyTree(const QString& from, const QString& to, const QDateTime& modified) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source.toStdString();
        write(to + QLatin1Char('/') + QDir(from).relativeFilePath(source), file.readAll(), modified);
    }
}

ZoneScope::ZoneScope(const char* zone) : m_saved(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
}

ZoneScope::~ZoneScope() {
    if (m_had)
        qputenv("TZ", m_saved);
    else
        qunsetenv("TZ");
    tzset();
}

}  // namespace LibraryFixture
