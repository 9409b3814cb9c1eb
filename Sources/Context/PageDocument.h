#pragma once

#include "EntityPages.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One People or Projects page. Saves rewrite the body only: the front matter
// is taken from the disk at the moment of saving, byte for byte.
struct PageDocument {
    QString url;  // the page's path
    QString name;
    QString description;
    QStringList people;
    QStringList aliases;
    QString body;  // everything after the front matter, managed section included
    QStringList links;  // wiki-link targets of the owner's part, in order

    // Nothing when the file cannot be read as UTF-8 text.
    static std::optional<PageDocument> load(const QString& path);
    // The library a page belongs to: pages live in a folder directly under it,
    // and their writes never follow a link out of it.
    static QString libraryOf(const QString& pagePath);

    QString userBody() const;
    QString prose() const;
    QList<EntityPages::Entry> calls() const;

    // Both throw AtomicFile::WriteError (also for a page that is there but
    // cannot be read) and return the page as reloaded.
    PageDocument savingBody(const QString& newBody) const;
    PageDocument savingUserBody(const QString& newUserBody) const;

    bool operator==(const PageDocument&) const = default;
};
