#include "PageDocument.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "LibraryWriteLock.h"
#include "NoteFiles.h"
#include "NoteParser.h"

#include <QFileInfo>

std::optional<PageDocument> PageDocument::load(const QString& path) {
    const auto text = AtomicFile::readText(path);
    if (!text) return std::nullopt;
    const auto block = Frontmatter::parse(*text);
    PageDocument page;
    page.url = path;
    page.name = NoteFiles::baseName(path);
    page.body = block ? text->mid(block->bodyStart) : *text;
    if (block) {
        page.description = block->value(QStringLiteral("description")).value_or(QString());
        page.people = NoteParser::listInline(*block, QStringLiteral("people"));
        page.aliases = NoteParser::listInline(*block, QStringLiteral("aliases"));
    }
    const QString user = page.userBody();
    for (qsizetype at = 0;;) {
        const qsizetype open = user.indexOf(QLatin1String("[["), at);
        if (open < 0) break;
        const qsizetype close = user.indexOf(QLatin1String("]]"), open + 2);
        if (close < 0) break;
        page.links.append(user.mid(open + 2, close - open - 2));
        at = close + 2;
    }
    return page;
}

QString PageDocument::libraryOf(const QString& pagePath) {
    return QFileInfo(QFileInfo(pagePath).absolutePath()).absolutePath();
}

QString PageDocument::userBody() const { return EntityPages::splitManaged(body).user; }

QString PageDocument::prose() const {
    QStringList kept;
    const QString user = userBody();
    for (QStringView line : Frontmatter::lines(user)) {
        if (!line.startsWith(QLatin1Char('#'))) kept.append(line.toString());
    }
    QString text = kept.join(QLatin1Char('\n'));
    text.remove(QLatin1String("[[")).remove(QLatin1String("]]"));
    return text.trimmed();
}

QList<EntityPages::Entry> PageDocument::calls() const { return EntityPages::entries(body); }

PageDocument PageDocument::savingBody(const QString& newBody) const {
    const LibraryWriteLock turn;
    // Only a missing page starts empty: one that is there but cannot be read
    // would lose its front matter.
    const auto read = AtomicFile::readText(url);
    if (!read && QFileInfo::exists(url))
        throw AtomicFile::WriteError(QStringLiteral("The page %1 could not be read.").arg(QFileInfo(url).fileName()));
    const QString current = read.value_or(QString());
    const auto block = Frontmatter::parse(current);
    AtomicFile::writeText(url, block ? current.left(block->bodyStart) + newBody : newBody, AtomicFile::Folder::Create,
                          libraryOf(url));
    return load(url).value_or(*this);
}

PageDocument PageDocument::savingUserBody(const QString& newUserBody) const {
    return savingBody(EntityPages::withSection(newUserBody, EntityPages::splitManaged(body).managed));
}
