#include "GeneralPane.h"
#include "LoginItem.h"
#include "SettingRow.h"
#include "TextLiterals.h"

#include <QCheckBox>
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
