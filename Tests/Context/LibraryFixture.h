#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Library folders for tests: copies of the fixture library, files with fixed
// modification times, a fixed time zone.
namespace LibraryFixture {

// The fixture library shipped with the tests.
QString sourceDir();
// Copies a folder tree; every file gets the modification time `modified`.
void copyTree(const QString& from, const QString& to, const QDateTime& modified);
void touchAll(const QString& folder, const QDateTime& modified);
QString write(const QString& path, const QByteArray& content, const QDateTime& modified = {});
QString read(const QString& path);

// Sets TZ for the life of the object.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone);
    ~ZoneScope();
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    QByteArray m_saved;
    bool m_had;
};

}  // namespace LibraryFixture
