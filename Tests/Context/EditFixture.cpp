#include "EditFixture.h"

#include "LibraryFixture.h"
#include "QuilloryPaths.h"

#include <QDir>

EditLibrary::EditLibrary(const QString& noteFixture) {
    root = home.path() + QStringLiteral("/Library");
    note = LibraryFixture::write(root + QStringLiteral("/Calls/2026-03-09 1330 Call Zoom.md"),
                                 LibraryFixture::read(fixture(noteFixture)).toUtf8());
    raw = LibraryFixture::write(QuilloryPaths::rawTranscriptURL(QStringLiteral("2026-03-09_1330-ABCDEF12.m4a")),
                                LibraryFixture::read(fixture(QStringLiteral("call.raw.md"))).toUtf8());
}

QString EditLibrary::fixture(const QString& name) {
    return QStringLiteral(CONTEXT_FIXTURES "/edits/") + name;
}

QString EditLibrary::addNote(const QString& fileName, const QString& text) const {
    return LibraryFixture::write(root + QStringLiteral("/Calls/") + fileName, text.toUtf8());
}
