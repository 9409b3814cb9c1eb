#include "ShellShots.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Every shot shows something, and every visible row's title is readable
// against its row, in the light and the dark theme alike.
TEST(ShellShotsTest, NoFlatShotsAndReadableTitles) {
    QTemporaryDir library;
    ShellShots::buildLibrary(library.path(), 300);
    const QList<ShellShots::Shot> shots = ShellShots::take(library.path());
    QStringList names;
    for (const ShellShots::Shot& shot : shots) names << shot.name;
    for (const char* wanted : {"window-light", "window-dark", "banner-recording-dark", "banner-audio-server-light",
                               "banner-model-pull-light", "player-light", "report-dark", "icons-dark", "menu-no-tray-light",
                               "menu-no-tray-recording-dark"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(wanted))) << wanted;
    for (const ShellShots::Shot& shot : shots) {
        SCOPED_TRACE(shot.name.toStdString());
        EXPECT_TRUE(ShellShots::varied(shot.image));
        if (shot.name.startsWith("window-")) {
            EXPECT_GE(shot.titles.size(), 5);
        }
        for (const QRect& title : shot.titles) EXPECT_TRUE(ShellShots::holdsContrast(shot.image, title)) << title.y();
    }
}

}  // namespace
