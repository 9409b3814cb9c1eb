#include "ProjectsPane.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "StreamStore.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList projectRows(const ProjectsPane& pane) {
    QStringList rows;
    for (const SettingRow* row : pane.findChildren<SettingRow*>()) rows << row->title() + s(": ") + row->sub();
    rows.sort();
    return rows;
}

QString projectsText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(ProjectsPaneTest, TrimsSpacesAndTabsOnly) {
    EXPECT_EQ(ProjectsPane::trimmedName(s(" \tAlpha \t")), s("Alpha"));
    EXPECT_EQ(ProjectsPane::trimmedName(s("   ")), QString());
    EXPECT_EQ(ProjectsPane::trimmedName(s("Beta\n")), s("Beta\n"));
}

TEST(ProjectsPaneTest, NewProjectsAreListedWithTheirCounts) {
    QTemporaryDir root;
    std::optional<QString> answer;
    int asked = 0;
    ProjectsPane pane({[&] { return root.path(); }, [&](QWidget*) {
                           ++asked;
                           return answer;
                       }});
    int listed = 0;
    QObject::connect(&pane, &ProjectsPane::listed, [&] { ++listed; });
    const auto listedAgain = [&] {
        const int before = listed;
        return SettingsFakes::waitFor([&] { return listed > before; });
    };
    pane.show();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return listed == 1; }));
    EXPECT_TRUE(projectRows(pane).isEmpty());  // no Projects folder: only the header and the button

    answer = s(" Alpha ");
    ASSERT_TRUE(([&] { pane.newButton()->click(); return listedAgain(); })());
    EXPECT_TRUE(QFile::exists(root.filePath(s("Projects/Alpha.md"))));
    EXPECT_EQ(projectRows(pane), QStringList{s("Alpha: 0 notes")});
    EXPECT_TRUE(pane.errorLabel()->isHidden());

    // An existing page stays as it is and is no error.
    const QString before = projectsText(root.filePath(s("Projects/Alpha.md")));
    answer = s("Alpha");
    ASSERT_TRUE(([&] { pane.newButton()->click(); return listedAgain(); })());
    EXPECT_EQ(projectsText(root.filePath(s("Projects/Alpha.md"))), before);
    EXPECT_TRUE(pane.errorLabel()->isHidden());

    // Blank or cancelled: nothing made, nothing rescanned.
    for (const std::optional<QString>& blank : {std::optional<QString>(s("  \t ")), std::optional<QString>()}) {
        answer = blank;
        pane.newButton()->click();
    }
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(QDir(root.filePath(s("Projects"))).entryList(QDir::Files), QStringList{s("Alpha.md")});
    QCoreApplication::processEvents();
    EXPECT_EQ(listed, 3);
}

TEST(ProjectsPaneTest, AFailedCreationIsShownUntilTheNextTry) {
    QTemporaryDir dir;
    const QString root = dir.filePath(s("lib"));
    QDir().mkpath(root);
    QFile blocker(root + s("/Projects"));  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::optional<QString> answer = s("Alpha");
    ProjectsPane pane({[&] { return root; }, [&](QWidget*) { return answer; }});
    int listed = 0;
    QObject::connect(&pane, &ProjectsPane::listed, [&] { ++listed; });
    pane.newButton()->click();
    ASSERT_TRUE(SettingsFakes::waitFor([&] { return listed == 1; }));
    EXPECT_TRUE(pane.errorLabel()->text().startsWith(s("Could not create the project: "))) << pane.errorLabel()->text().toStdString();
    EXPECT_FALSE(pane.errorLabel()->isHidden());
    answer.reset();  // "New Project" clears the line before asking
    pane.newButton()->click();
    EXPECT_TRUE(pane.errorLabel()->text().isEmpty());
    EXPECT_TRUE(pane.errorLabel()->isHidden());
}

}  // namespace
