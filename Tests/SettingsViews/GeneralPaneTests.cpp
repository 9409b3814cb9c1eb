#include "GeneralPane.h"
#include "LoginItem.h"
#include "SettingRow.h"
#include "TextLiterals.h"

#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(LoginItemTest, ExecQuotesThePathForADesktopEntry) {
    struct Case {
        QString path;
        QString exec;
    };
    const QList<Case> cases{
        {s("/usr/bin/quillory"), s("\"/usr/bin/quillory\"")},
        {s("/opt/My Apps/quillory"), s("\"/opt/My Apps/quillory\"")},
        {s("/opt/a$b`c\"d/q"), s("\"/opt/a\\\\$b\\\\`c\\\\\"d/q\"")},
        {s("/opt/back\\slash/q"), s("\"/opt/back\\\\\\\\slash/q\"")},
        {s("/opt/100%/q"), s("\"/opt/100%%/q\"")},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginItem::execArgument(c.path), c.exec) << c.path.toStdString();
}

TEST(LoginItemTest, TheToggleWritesAndRemovesTheAutostartEntry) {
    QTemporaryDir dir;
    Env env;
    env.set(s("XDG_CONFIG_HOME"), dir.filePath(s("my config")));
    GeneralPane pane(s("/opt/My Apps/quillory"), env);
    EXPECT_FALSE(pane.toggle()->isChecked());
    pane.toggle()->click();
    EXPECT_TRUE(pane.toggle()->isChecked());
    QFile entry(LoginItem::path(env));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nExec=\"/opt/My Apps/quillory\"\n"));
    entry.close();
    // The desktop's own checker takes it (it exits 1 on an error).
    QProcess validate;
    validate.start(s("desktop-file-validate"), {LoginItem::path(env)});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(LoginItem::isEnabled(env));
    GeneralPane again(s("/opt/My Apps/quillory"), env);
    EXPECT_TRUE(again.toggle()->isChecked());
    again.toggle()->click();
    EXPECT_FALSE(again.toggle()->isChecked());
    EXPECT_FALSE(QFile::exists(LoginItem::path(env)));
}

// The header says where the program is found: in the tray only when one
// shows it.
TEST(GeneralPaneTest, TheHeaderSaysWhereQuilloryIs) {
    struct Case {
        bool inTray;
        QString said;
    };
    const Case cases[] = {
        {true, s("Quillory sits in your tray and in your app menu.")},
        {false, s("Quillory sits in your app menu. This desktop shows no tray, so the Quillory menu of its window holds the "
                  "tray's items.")},
    };
    QTemporaryDir dir;
    Env env;
    env.set(s("XDG_CONFIG_HOME"), dir.path());
    for (const Case& c : cases) {
        GeneralPane pane(s("/usr/bin/quillory"), env, c.inTray);
        QStringList texts;
        for (const QLabel* label : pane.findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(c.said)) << c.inTray << ": " << texts.join(s(" | ")).toStdString();
        EXPECT_EQ(texts.contains(cases[0].said), c.inTray);
    }
}

TEST(LoginItemTest, AFailureIsLoggedShownAndTheToggleShowsTheRealState) {
    QTemporaryDir dir;
    Env env;
    env.set(s("XDG_CONFIG_HOME"), dir.path());
    {
        QFile blocker(dir.filePath(s("autostart")));  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    GeneralPane pane(s("/usr/bin/quillory"), env);
    pane.toggle()->click();
    EXPECT_FALSE(pane.toggle()->isChecked());
    EXPECT_TRUE(pane.loginRow()->sub().startsWith(s("Could not change: "))) << pane.loginRow()->sub().toStdString();
}

}  // namespace
