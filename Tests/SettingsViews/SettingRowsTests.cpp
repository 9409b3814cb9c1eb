#include "EditorHeader.h"
#include "MainWindow.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "SettingsShots.h"
#include "SettingsSidebarRow.h"
#include "SettingsView.h"
#include "TextLiterals.h"
#include "WindowFakes.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(SettingRowTest, AnEmptySubtitleLeavesNoLine) {
    SettingRow bare(s("Launch at login"), QString(), new QPushButton(s("x")));
    SettingRow full(s("Launch at login"), s("Opens with your session"), new QPushButton(s("x")));
    bare.show();
    full.show();
    EXPECT_FALSE(bare.findChild<QLabel*>(s("rowSub"))->isVisible());
    EXPECT_TRUE(full.findChild<QLabel*>(s("rowSub"))->isVisible());
    EXPECT_LT(bare.sizeHint().height(), full.sizeHint().height());
    full.setSub(QString());
    EXPECT_FALSE(full.findChild<QLabel*>(s("rowSub"))->isVisible());
}

TEST(SettingRowTest, ANarrowRowPutsItsControlUnderTheTextAndBackBesideIt) {
    SettingRow row(s("Local model"), s("Automatic picks the strongest model"), new QPushButton(s("a wide control")));
    row.show();
    struct Case {
        int width;
        bool stacked;
    };
    for (const Case& c : {Case{700, false}, Case{SettingRow::kTextColumn + 100, true}, Case{700, false}}) {
        row.resize(c.width, 60);
        row.layout()->activate();
        EXPECT_EQ(row.stacked(), c.stacked) << c.width;
        const QRect title = row.findChild<QLabel*>(s("rowTitle"))->geometry();
        const QRect control = row.control()->geometry();
        if (c.stacked) EXPECT_GT(control.top(), title.bottom()) << c.width;
        else EXPECT_GT(control.left(), title.right()) << c.width;
        EXPECT_LE(control.right(), c.width) << c.width;
    }
}

// A calendar folder's path as a row's title breaks after its slashes in a
// narrow pane instead of running past it, and stays the row's title.
TEST(SettingRowTest, ALongPathTitleWrapsInsideANarrowRow) {
    const QString path = s("/home/jan/.local/share/calendars/work-calendar-kept-in-sync-by-vdirsyncer");
    SettingRow row(path, QString(), new QPushButton(s("Remove")));
    row.show();
    row.resize(260, 80);
    row.layout()->activate();
    EXPECT_EQ(row.title(), path);
    EXPECT_LE(row.minimumSizeHint().width(), 260);
    const QLabel* title = row.findChild<QLabel*>(s("rowTitle"));
    EXPECT_LE(title->geometry().right(), 260);
    EXPECT_GT(title->height(), title->fontMetrics().lineSpacing()) << "on more than one line";
}

// A value that wraps, moved under the text in a narrow row, gets the height
// of all its lines and reads from the leading edge; beside the text again it
// takes back its own alignment.
TEST(SettingRowTest, AWrappedValueUnderTheTextKeepsAllItsLines) {
    auto* value = new QLabel(s("running the copy that came inside the program"));
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMaximumWidth(260);
    SettingRow row(s("Local setup"), s("The AI that runs on this computer"), value);
    row.show();
    struct Case {
        int width;
        Qt::Alignment horizontal;
    };
    for (const Case& c : {Case{SettingRow::kTextColumn + 60, Qt::AlignLeft}, Case{800, Qt::AlignRight}}) {
        row.resize(c.width, row.heightForWidth(c.width));
        row.layout()->activate();
        EXPECT_GE(value->height(), value->heightForWidth(value->width())) << c.width;
        EXPECT_EQ(value->alignment() & Qt::AlignHorizontal_Mask, c.horizontal) << c.width;
    }
}

TEST(SettingsShotsTest, TheCheckFindsTextCutOffAtTheRight) {
    QScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    content->setMinimumWidth(500);
    content->setMinimumHeight(400);
    struct Case {
        QRect place;
        QString text;
        bool cut;
    };
    const QList<Case> cases{
        {{10, 10, 100, 20}, s("inside"), false},
        {{120, 40, 180, 20}, s("across the edge"), true},
        {{300, 70, 180, 20}, s("wholly to the right"), true},
        {{10, 300, 100, 20}, s("further down"), false},
    };
    for (const Case& c : cases) (new QLabel(c.text, content))->setGeometry(c.place);
    area.setWidget(content);
    area.show();
    const QStringList problems = SettingsShots::check(area, area.grab().toImage());
    for (const Case& c : cases)
        EXPECT_EQ(problems.contains(s("cut off at the right: ") + c.text), c.cut) << problems.join(s("; ")).toStdString();
    // The bar along the bottom is a fault of its own, even where the margin
    // keeps every text inside the view.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QString& p) { return p.startsWith(s("scrolls sideways by ")); }))
        << problems.join(s("; ")).toStdString();
}

// A closed picker narrower than its choice shows it elided; one as wide as
// its choice is whole.
TEST(SettingsShotsTest, TheCheckFindsAPickerTooNarrowForItsChoice) {
    const QString choice = s("Parakeet v2 for English (gated, experimental)");
    struct Case {
        int width;  // 0: as wide as it asks to be
        bool cut;
    };
    for (const Case& c : {Case{0, false}, Case{160, true}}) {
        QWidget window;
        window.resize(600, 60);
        auto* picker = new QComboBox(&window);
        picker->addItem(choice);
        picker->setGeometry(10, 10, c.width ? c.width : picker->sizeHint().width(), picker->sizeHint().height());
        window.show();
        const QStringList problems = SettingsShots::check(window, window.grab().toImage());
        EXPECT_EQ(problems.contains(s("cut off in its picker: ") + choice), c.cut) << c.width << ": " << problems.join(s("; ")).toStdString();
    }
}

TEST(EditorHeaderTest, ButtonsAndNoteFollowAutosaveDirtyAndProblem) {
    struct Case {
        bool autosave;
        bool dirty;
        QString problem;
        QString note;  // empty: no note shown
        bool revertShown;
        bool saveEnabled;
    };
    const QList<Case> cases{
        {true, false, {}, s("Saves automatically"), false, false},
        {true, true, {}, s("Saves automatically"), false, false},
        {true, true, s("Not saved: disk full"), s("Not saved: disk full"), false, false},
        {false, false, {}, {}, false, false},
        {false, true, {}, {}, true, true},
        {false, true, s("Not saved: disk full"), s("Not saved: disk full"), true, true},
    };
    for (const Case& c : cases) {
        EditorHeader header(s("Personas"), QString(), c.autosave);
        header.show();
        header.setDirty(c.dirty);
        header.setProblem(c.problem);
        const QLabel* note = header.noteLabel();
        EXPECT_EQ(note->isVisible() ? note->text() : QString(), c.note) << c.autosave << c.dirty;
        EXPECT_EQ(header.saveButton() != nullptr, !c.autosave);
        if (!c.autosave) {
            EXPECT_EQ(header.revertButton()->isVisible(), c.revertShown);
            EXPECT_EQ(header.saveButton()->isEnabled(), c.saveEnabled);
            header.setDirty(false);
            EXPECT_FALSE(header.revertButton()->isVisible());
            EXPECT_FALSE(header.saveButton()->isEnabled());
        }
    }
}

TEST(SettingsViewTest, SelectingAPaneCreatesItsViewAnew) {
    SettingsFakes::Dictation dictation;
    SettingsFakes::CleanupServer server;
    SettingsView view(SettingsPane::Calls, {nullptr, &dictation, &server});
    view.resize(900, 600);
    view.show();
    EXPECT_TRUE(view.sidebarRow(SettingsPane::Calls)->isChecked());
    QPointer<QWidget> first = view.paneContent();
    view.sidebarRow(SettingsPane::Vault)->click();
    EXPECT_EQ(view.pane(), SettingsPane::Vault);
    EXPECT_TRUE(view.sidebarRow(SettingsPane::Vault)->isChecked());
    EXPECT_FALSE(view.sidebarRow(SettingsPane::Calls)->isChecked());
    view.sidebarRow(SettingsPane::Calls)->click();
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return first.isNull(); }));
    EXPECT_NE(view.paneContent(), nullptr);
}

TEST(SettingsViewTest, EachRequestGivesANewViewOnItsPaneAndIsClearedAfterOneTurn) {
    QTemporaryDir dir;
    SettingsFakes::Dictation dictation;
    SettingsFakes::CleanupServer server;
    SettingsRoute route;
    MainWindow::Services services;
    services.route = &route;
    services.root = [&] { return dir.path(); };
    services.owner = s("Owner");
    services.arguments = [] { return QStringList{s("quillory")}; };
    services.settingsView = [&](SettingsPane pane, QWidget* parent) -> QWidget* {
        return new SettingsView(pane, {nullptr, &dictation, &server}, parent);
    };
    FakeNoteActions actions;
    services.actions = &actions;
    MainWindow window(services);
    window.open();
    route.open(SettingsPane::General);
    auto* first = qobject_cast<SettingsView*>(window.reading()->currentWidget());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(route.request().has_value());
    QCoreApplication::processEvents();
    EXPECT_FALSE(route.request().has_value());
    first->select(SettingsPane::Vault);
    QPointer<SettingsView> firstAlive(first);
    route.open(SettingsPane::General);
    auto* second = qobject_cast<SettingsView*>(window.reading()->currentWidget());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->pane(), SettingsPane::General);
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return firstAlive.isNull() && !route.request(); }));
}

}  // namespace


namespace {

TEST(SettingsShotsTest, EveryShotKeepsItsTextInsideApartAndReadable) {
    QTemporaryDir config;
    const QList<SettingsShots::Shot> shots = SettingsShots::take(config.path());
    // With the calendar folders, the AI pane at 880 px, and twelve panes in
    // the window at its default and smallest widths, as shown and whole.
    EXPECT_EQ(shots.size(), 120);
    for (const SettingsShots::Shot& shot : shots) {
        EXPECT_FALSE(shot.image.isNull()) << shot.name.toStdString();
        EXPECT_TRUE(shot.problems.isEmpty()) << shot.name.toStdString() << ": " << shot.problems.join(s("; ")).toStdString();
    }
}

TEST(SettingsShotsTest, TheCheckFindsOverlapsAndFaintText) {
    QWidget window;
    window.resize(300, 100);
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, Qt::white);
    window.setPalette(p);
    auto* a = new QLabel(s("first text"), &window);
    auto* b = new QLabel(s("second text"), &window);
    auto* faint = new QLabel(s("faint text"), &window);
    a->setGeometry(10, 10, 120, 20);
    b->setGeometry(100, 15, 120, 20);
    faint->setGeometry(10, 60, 120, 20);
    QPalette fp = faint->palette();
    fp.setColor(QPalette::WindowText, QColor(230, 230, 230));
    faint->setPalette(fp);
    window.show();
    const QStringList problems = SettingsShots::check(window, window.grab().toImage());
    EXPECT_TRUE(problems.contains(s("overlap: first text / second text"))) << problems.join(s("; ")).toStdString();
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QString& p) { return p.endsWith(s(": faint text")); }));
    EXPECT_NEAR(SettingsShots::contrast(Qt::black, Qt::white), 21.0, 0.01);
}

}  // namespace
