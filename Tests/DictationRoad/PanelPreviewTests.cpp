#include "TextLiterals.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

namespace {

// "-showHUD <state> <picture>" of the program itself, on the test's display.
TEST(DictationPanelPreview, WritesThePictureAndEndsTheProcess) {
    QTemporaryDir dir;
    struct Case {
        QString path;
        const char* printed;
        int status;
    };
    const Case cases[] = {{dir.filePath(s("hud.png")), "HUD-PNG: ", 0},
                          {dir.filePath(s("missing/folder/hud.png")), "HUD-PNG-FAILED", 1}};
    for (const Case& c : cases) {
        const ChildProcess::Result run = ChildProcess::run(
            s(QUILLORY_PROGRAM), {s("-showHUD"), s("nothingHeard"), c.path}, std::chrono::seconds(30));
        ASSERT_FALSE(run.timedOut) << c.printed;
        EXPECT_EQ(run.exitCode, c.status) << run.standardError.toStdString();
        EXPECT_TRUE(QString::fromUtf8(run.standardOutput).startsWith(s(c.printed))) << run.standardOutput.toStdString();
    }
    const QImage picture(cases[0].path);
    EXPECT_GE(picture.width(), 260);
    EXPECT_EQ(picture.height(), 44);
}

}  // namespace
