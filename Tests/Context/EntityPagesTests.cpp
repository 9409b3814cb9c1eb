#include "AtomicFile.h"
#include "EntityPages.h"
#include "LibraryFixture.h"
#include "NoteEditor.h"
#include "PageDocument.h"
#include "PeoplePagesChanges.h"

#include "TextLiterals.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

using EntityPages::Entry;
using namespace LibraryFixture;


TEST(EntityPagesSection, RenderSplitAndParseBack) {
    const QList<Entry> list = {{"2026-03-09", "Call Zoom", "Billing", "call"},
                               {"2026-03-08", "Walk", "", "recordings"},
                               {"2026-03-07", "Bare", "", ""}};
    const QString section = EntityPages::renderSection(list);
    EXPECT_EQ(section, s("## Calls\n\n- 2026-03-09 [[Call Zoom]] - Billing (call)\n"
                         "- 2026-03-08 [[Walk]] (recordings)\n- 2026-03-07 [[Bare]]\n"));
    EXPECT_EQ(EntityPages::renderSection(QList<Entry>{}), s(""));
    const QString body = EntityPages::withSection(s("\n# Anna\n\nText\n\n\n\n"), section);
    EXPECT_EQ(body, s("\n# Anna\n\nText\n\n") + section);
    EXPECT_EQ(EntityPages::entries(body), list);
    EXPECT_EQ(EntityPages::withSection(s(""), section), s("\n\n") + section);
    EXPECT_EQ(EntityPages::withSection(s("Text"), section), s("Text\n\n") + section);
    // A hand-written gist that ends in a parenthesis group reads as the source.
    EXPECT_EQ(EntityPages::entries(s("## Calls\n- 2026-01-01 [[n]] - met (briefly)\n- no link\n")),
              QList<Entry>({{"2026-01-01", "n", "met", "briefly"}}));
}

TEST(EntityPagesSection, OwnerTextAroundAnOldSectionStays) {
    const QString body = s("\n# Bob\n\n## Calls\n\n- 2026-01-01 [[old]]\n#### deep\n\n## Notes\n\nMine.\n");
    const auto split = EntityPages::splitManaged(body);
    EXPECT_EQ(split.user, s("\n# Bob\n\n## Notes\n\nMine.\n"));
    EXPECT_EQ(split.managed, s("## Calls\n\n- 2026-01-01 [[old]]\n#### deep\n"));
    EXPECT_EQ(EntityPages::withSection(body, EntityPages::renderSection(QList<Entry>{{"2026-03-01", "new", "", ""}})),
              s("\n# Bob\n\n## Notes\n\nMine.\n\n## Calls\n\n- 2026-03-01 [[new]]\n"));
    EXPECT_EQ(EntityPages::withSection(s("## Calls\n\n- 2026-01-01 [[old]]\n"), s("")), s(""));
    EXPECT_EQ(EntityPages::splitManaged(s("no section")).user, s("no section"));
}

TEST(EntityPagesSection, MergedEntriesKeepFirstPerNoteNewestFirst) {
    const QList<Entry> merged = EntityPages::mergedEntries({{"2026-01-02", "A", "", ""}, {"2026-01-01", "B", "", ""}},
                                                           {{"2026-01-03", "a", "", ""}, {"2026-01-02", "C", "", ""}});
    EXPECT_EQ(merged, QList<Entry>({{"2026-01-02", "A", "", ""}, {"2026-01-02", "C", "", ""}, {"2026-01-01", "B", "", ""}}));
}

TEST(EntityPagesNames, Placeholders) {
    for (const char* name : {"", "  ", "Mic", "SYSTEM", "unknown", "Speaker 2", "remote", "remote  12", "speaker3"})
        EXPECT_TRUE(EntityPages::isPlaceholderSpeaker(s(name))) << name;
    for (const char* name : {"Anna", "Speaker A", "Remote 1 x", "micro"})
        EXPECT_FALSE(EntityPages::isPlaceholderSpeaker(s(name))) << name;
}

TEST(EntityPagesAliases, AliasFileAndNotNames) {
    const QString text = s("# T\n\n## People\n\n- Bobby -> Robert\n- bobby->Rob\n- -> x\n- solo\n"
                           "## People extra\n- a -> b\n## Not names\n- Zoom\n-  \n- Teams \n");
    const QHash<QString, QString> expected = {{"bobby", "Rob"}};
    EXPECT_EQ(EntityPages::parseAliasFile(text), expected);
    EXPECT_EQ(EntityPages::parseNotNames(text), QSet<QString>({"zoom", "teams"}));

    QTemporaryDir dir;
    EntityPages::addNotName("Zoom", dir.path());
    EXPECT_EQ(read(dir.filePath("EntityAliases.md")), s("# Quillory Entity Aliases\n\n## Not names\n\n- Zoom\n"));
    EntityPages::addNotName("ZOOM", dir.path());
    EntityPages::addNotName("Meet\n## People\n- x -> y", dir.path());
    EXPECT_EQ(read(dir.filePath("EntityAliases.md")),
              s("# Quillory Entity Aliases\n\n## Not names\n\n- Meet ## People - x -> y\n\n- Zoom\n"));
    EXPECT_EQ(EntityPages::notNames(dir.path()), QSet<QString>({"zoom", "meet ## people - x -> y"}));
    EXPECT_TRUE(EntityPages::parseAliasFile(read(dir.filePath("EntityAliases.md"))).isEmpty());
}

TEST(EntityPagesRefresh, ResolveMatchAndDedupe) {
    const QHash<QString, QString> aliases = {{"bo", "Robert"}};
    const QStringList people = {"Anna", "Robert"};
    EXPECT_EQ(EntityPages::resolvePerson(" BO ", people, aliases), s("Robert"));
    EXPECT_EQ(EntityPages::resolvePerson("anna", people, aliases), s("Anna"));
    EXPECT_EQ(EntityPages::resolvePerson("Zed", people, aliases), s("Zed"));
    EXPECT_EQ(EntityPages::resolvePerson("Remote 3", people, aliases), std::nullopt);
    EXPECT_EQ(EntityPages::matchProject("acme/website", {"Acme Website"}), s("Acme Website"));
    EXPECT_EQ(EntityPages::matchProject(" / ", {"Acme Website"}), std::nullopt);

    auto record = [](const char* name, const char* tree, const char* key) {
        IndexEntry e;
        e.name = s(name);
        e.tree = s(tree);
        e.captureKey = s(key);
        return e;
    };
    const QList<IndexEntry> kept = EntityPages::deduped({record("r", "recordings", "k"), record("d", "Dictations", "k"),
                                                         record("x", "recordings", ""), record("c", "Calls", "k"),
                                                         record("c2", "Calls", "k")});
    QStringList names;
    for (const IndexEntry& e : kept) names.append(e.name);
    EXPECT_EQ(names, QStringList({"x", "c"}));
}

TEST(EntityPagesRefresh, PageAliasesWinAndNoPageForPlaceholdersOrTheOwner) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    const QString root = dir.path();
    write(root + "/EntityAliases.md", "## People\n- Bo -> Bob\n");
    write(root + "/People/Robert.md", "---\naliases: [bo]\n---\n\n# Robert\n");
    write(root + "/People/Bob.md", "---\n---\n# Bob\n");
    write(root + "/Projects/Acme Website.md", "# Acme Website\n");
    write(root + "/Projects/Idle.md", "# Idle\n");
    const QDateTime at(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    IndexEntry call;
    call.name = "c";
    call.updated = at;
    call.source = "call";
    call.tree = "Calls";
    call.namesMayCreatePages = true;
    call.names = {"Speaker 2", "mic", "OWNER", "BO", "bo", "robert"};
    call.projects = {"Acme:Website", "acme/website", "Nothing"};
    IndexEntry dictation = call;
    dictation.name = "d";
    dictation.tree = "Dictations";
    dictation.namesMayCreatePages = false;
    dictation.names = {"Newcomer"};
    dictation.projects = {};
    EntityPages::accumulate({call, dictation}, root, "Owner");
    EXPECT_EQ(read(root + "/People/Robert.md"),
              s("---\naliases: [bo]\n---\n\n# Robert\n\n## Calls\n\n- 2026-03-01 [[c]] (call)\n"));
    EXPECT_EQ(read(root + "/People/Bob.md"), s("---\n---\n# Bob\n"));
    EXPECT_EQ(read(root + "/Projects/Acme Website.md"), s("# Acme Website\n\n## Calls\n\n- 2026-03-01 [[c]] (call)\n"));
    EXPECT_EQ(read(root + "/Projects/Idle.md"), s("# Idle\n"));
    EXPECT_FALSE(QFileInfo::exists(root + "/People/Newcomer.md"));
    EXPECT_EQ(NoteEditor::existingPeople(root), QStringList({"Bob", "Robert"}));

    // Nobody mentions the page any more: it loses its section.
    EntityPages::accumulate({}, root, "Owner");
    EXPECT_EQ(read(root + "/People/Robert.md"), s("---\naliases: [bo]\n---\n\n# Robert\n"));
}

TEST(PageDocumentTest, LoadLinksProseAndSaves) {
    QTemporaryDir dir;
    const QString path = write(dir.filePath("People/Anna.md"),
                               "---\ndescription: Lead\npeople: [Bob]\naliases:\n  - Ann\n# note\n---\n\n# Anna\n\n"
                               "Works on [[Atlas]] with [[]] and [[Bob\n\n## Calls\n\n- 2026-01-01 [[Only here]]\n");
    const auto page = PageDocument::load(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->name, s("Anna"));
    EXPECT_EQ(page->description, s("Lead"));
    EXPECT_EQ(page->people, QStringList({"Bob"}));
    EXPECT_EQ(page->aliases, QStringList({"Ann"}));
    EXPECT_EQ(page->links, QStringList({"Atlas", ""}));
    EXPECT_EQ(page->prose(), s("Works on Atlas with  and Bob"));
    EXPECT_EQ(page->calls().size(), 1);

    // The front matter on disk changed since the load: a body save keeps it.
    write(path, "---\ndescription: Lead\naliases: [Ann, Annie]\n---\n\n# Anna\n");
    const PageDocument saved = page->savingUserBody(s("\n# Anna\n\nNew text\n\n\n\n## Calls\n\n- typed\n"));
    EXPECT_EQ(read(path), s("---\ndescription: Lead\naliases: [Ann, Annie]\n---\n\n# Anna\n\nNew text\n\n"
                            "## Calls\n\n- 2026-01-01 [[Only here]]\n"));
    EXPECT_EQ(saved.aliases, QStringList({"Ann", "Annie"}));

    const QString plain = write(dir.filePath("People/Plain.md"), "# Plain\n");
    const auto plainPage = PageDocument::load(plain);
    ASSERT_TRUE(plainPage);
    EXPECT_EQ(plainPage->body, s("# Plain\n"));
    plainPage->savingUserBody(s("# Plain\nmore"));
    EXPECT_EQ(read(plain), s("# Plain\nmore"));

    EXPECT_FALSE(PageDocument::load(write(dir.filePath("People/Bad.md"), "---\n---\n\xff\n")));
    EXPECT_FALSE(PageDocument::load(dir.filePath("People/None.md")));

    // A page that is there but cannot be read is left alone; a missing one is written anew.
    PageDocument unreadable;
    unreadable.url = dir.filePath("People/Bad.md");
    EXPECT_THROW(unreadable.savingBody(s("New")), AtomicFile::WriteError);
    EXPECT_EQ(QFile(unreadable.url).size(), 10);
    PageDocument gone;
    gone.url = dir.filePath("People/Gone.md");
    EXPECT_EQ(gone.savingBody(s("# Gone\n")).body, s("# Gone\n"));
    EXPECT_EQ(read(gone.url), s("# Gone\n"));
}

TEST(NoteEditorPages, SanitizeNeverLeavesTheFolder) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"Anna", "Anna"},       {" a/b:c\\d\t", "a b c d"}, {"..", ""},          {"../../etc/passwd", "etc passwd"},
        {".hidden", "hidden"},  {". . x", "x"},              {"", ""},            {"a..b", "a..b"},
        {"Ann\nBob", "Ann Bob"}, {"/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteEditor::sanitize(s(c.name)), s(c.file)) << c.name;
}

TEST(NoteEditorPages, CreateAndListPages) {
    QTemporaryDir dir;
    const QString root = dir.path();
    EXPECT_TRUE(NoteEditor::existingPeople(root).isEmpty());
    const quint64 writes = PeoplePagesChanges::count();
    EXPECT_TRUE(NoteEditor::createPersonPageIfMissing("A/B", root));
    EXPECT_EQ(PeoplePagesChanges::count(), writes + 1);
    EXPECT_FALSE(NoteEditor::createPersonPageIfMissing("A:B", root));
    EXPECT_EQ(PeoplePagesChanges::count(), writes + 1);  // nothing written, nothing to notice
    EXPECT_EQ(read(root + "/People/A B.md"), s("---\ndescription:\naliases: []\n---\n\n# A/B\n"));
    EXPECT_THROW(NoteEditor::createPersonPageIfMissing("..", root), NoteEditor::PageError);
    EXPECT_FALSE(QFileInfo::exists(root + "/People/.md"));
    write(root + "/People/bob.md", "");
    write(root + "/People/Anna.md", "");
    write(root + "/People/notes.MD", "");
    EXPECT_EQ(NoteEditor::existingPeople(root), QStringList({"A B", "Anna", "bob"}));

    QTemporaryDir blocked;
    write(blocked.filePath("People"), "a file");
    EXPECT_ANY_THROW(NoteEditor::createPersonPageIfMissing("Anna", blocked.path()));
}

}  // namespace
