#include "ShellShots.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Every shot shows something, every visible row's title is readable against
// its row, and every text widget is whole, apart and readable against its
// own background, in the light and the dark theme alike, at the window's
// smallest and default sizes too.
TEST(ShellShotsTest, NoFlatShotsAndReadableTitles) {
    QTemporaryDir library;
    ShellShots::buildLibrary(library.path(), 300);
    const QList<ShellShots::Shot> shots = ShellShots::take(library.path());
    QStringList names;
    for (const ShellShots::Shot& shot : shots) names << shot.name;
    for (const char* wanted : {"window-light", "window-dark", "window-880-dark", "window-780-light", "note-failed-780-dark",
                               "note-recorded-880-light", "note-failed-regenerating-dark",
                               "note-failed-regenerated-light", "person-780-dark", "banner-recording-dark",
                               "banner-audio-server-light", "banner-model-pull-light", "player-light", "report-dark",
                               "project-880-dark", "icons-dark", "icons-unknown", "menu-no-tray-light",
                               "menu-no-tray-recording-dark"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(wanted))) << wanted;
    for (const ShellShots::Shot& shot : shots) {
        SCOPED_TRACE(shot.name.toStdString());
        EXPECT_TRUE(ShellShots::varied(shot.image));
        if (shot.name.startsWith("window-")) {
            EXPECT_GE(shot.titles.size(), 3);
        }
        for (const QRect& title : shot.titles) EXPECT_TRUE(ShellShots::holdsContrast(shot.image, title)) << title.y();
        EXPECT_TRUE(shot.problems.isEmpty()) << shot.problems.join("; ").toStdString();
    }
}

// The text check judges text against its own background, not the window's,
// by how it was drawn as well as by its palette, and the colours rich text
// gives its parts; a label on one line shows all of its text; a button's
// symbol reads at 3:1 against the surface it stands on.
TEST(ShellShotsTest, TheCheckFindsFaintAndCutText) {
    QWidget window;
    window.resize(300, 120);
    auto* cut = new QLabel("a line longer than its label", &window);
    cut->setGeometry(10, 10, 60, 20);
    // Squeezed below its line by a layout short of room.
    auto* squeezed = new QLabel("squeezed", &window);
    squeezed->setGeometry(100, 10, 80, 6);
    // Told to draw dark text, but drawn light by a style sheet above it.
    auto* sheet = new QWidget(&window);
    sheet->setGeometry(220, 80, 80, 30);
    sheet->setStyleSheet("QWidget { color: rgb(240, 240, 240); }");
    auto* told = new QLabel("told", sheet);
    told->setGeometry(5, 5, 60, 20);
    QPalette dark = told->palette();
    dark.setColor(QPalette::WindowText, Qt::black);
    told->setPalette(dark);
    auto* marked = new QLabel("Agreed. <span style=\"color:#ff9500\">unverified</span>", &window);
    marked->setTextFormat(Qt::RichText);
    marked->setGeometry(10, 40, 200, 20);
    auto* box = new QLabel("light text on a light box", &window);
    box->setGeometry(10, 80, 200, 24);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, QColor(245, 245, 247));
    p.setColor(QPalette::WindowText, QColor(240, 240, 240));
    box->setPalette(p);
    // Symbol buttons: a light one, as a dark desktop's icon theme gives, and
    // one in the window's ink.
    window.setAutoFillBackground(true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    const auto symbolButton = [&](const char* name, const QColor& colour, int x) {
        QPixmap drawn(16, 16);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setPen(QPen(colour, 2));
        painter.drawEllipse(QRectF(3, 3, 10, 10));
        painter.end();
        auto* button = new QToolButton(&window);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setIcon(QIcon(drawn));
        button->setGeometry(x, 40, 24, 24);
        return button;
    };
    symbolButton("faintSymbol", QColor(220, 220, 218), 230);
    QToolButton* ink = symbolButton("inkSymbol", QColor(110, 110, 115), 260);
    QPalette lightFace = ink->palette();
    lightFace.setColor(QPalette::Button, QColor(245, 245, 247));
    ink->setPalette(lightFace);
    // Read on white, but the face it shows under the pointer is a dark
    // desktop's, as a button under a style sheet takes it.
    QToolButton* darkFace = symbolButton("darkFaceSymbol", QColor(110, 110, 115), 200);
    darkFace->move(200, 10);
    QPalette darkButton = darkFace->palette();
    darkButton.setColor(QPalette::Button, QColor(55, 55, 60));
    darkFace->setPalette(darkButton);
    window.show();
    const QStringList problems = ShellShots::check(window, window.grab().toImage());
    const auto symbolFound = [&](const QString& name, const char* where = "symbol at contrast") {
        return std::any_of(problems.begin(), problems.end(), [&](const QString& problem) {
            return problem.startsWith(where) && problem.endsWith(": " + name);
        });
    };
    EXPECT_TRUE(symbolFound("faintSymbol")) << problems.join("; ").toStdString();
    EXPECT_FALSE(symbolFound("inkSymbol")) << problems.join("; ").toStdString();
    EXPECT_FALSE(symbolFound("darkFaceSymbol")) << problems.join("; ").toStdString();
    EXPECT_TRUE(symbolFound("darkFaceSymbol", "symbol under the pointer at contrast")) << problems.join("; ").toStdString();
    EXPECT_FALSE(symbolFound("inkSymbol", "symbol under the pointer at contrast")) << problems.join("; ").toStdString();
    // The check draws the pointer's face for itself and leaves none behind.
    EXPECT_FALSE(darkFace->underMouse());
    EXPECT_TRUE(problems.contains("cut off at the bottom: squeezed")) << problems.join("; ").toStdString();
    EXPECT_FALSE(problems.contains("cut off at the bottom: a line longer than its label")) << problems.join("; ").toStdString();
    EXPECT_TRUE(problems.contains("cut off in its line: a line longer than its label")) << problems.join("; ").toStdString();
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QString& problem) {
        return problem.startsWith("contrast 1.0") && problem.endsWith(": light text on a light box");
    })) << problems.join("; ").toStdString();
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QString& problem) {
        return problem.contains("contrast") && problem.endsWith(": told");
    })) << problems.join("; ").toStdString();
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QString& problem) {
        return problem.startsWith("contrast ") && problem.contains("of #ff9500 in:");
    })) << problems.join("; ").toStdString();
    EXPECT_NEAR(ShellShots::contrast(QColor(110, 110, 115), Qt::white), 5.1, 0.05);
}

}  // namespace
