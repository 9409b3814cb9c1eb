#include "CallsPane.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "SettingsSandbox.h"
#include "ShellShots.h"
#include "TextLiterals.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

QString callsRowValue(const CallsPane& pane, const QString& title) {
    for (const SettingRow* row : pane.findChildren<SettingRow*>())
        if (row->title() == title) return qobject_cast<QLabel*>(row->control())->text();
    return s("<no row>");
}

TEST(CallsPaneTest, AutoRecordFollowsTheControllerBothWays) {
    SettingsSandbox sandbox;
    ShellShots::Capture capture;
    SettingsFakes::Calendar calendar;
    CallsPane pane(&capture, calendar, sandbox.settings());
    EXPECT_FALSE(pane.autoRecordToggle()->isChecked());
    pane.autoRecordToggle()->click();
    EXPECT_TRUE(capture.current.autoRecord);
    capture.setAutoRecord(false);  // the tray's switch
    EXPECT_FALSE(pane.autoRecordToggle()->isChecked());
    EXPECT_FALSE(capture.current.autoRecord);
}

TEST(CallsPaneTest, DuckingIsOnUntilTheOwnerChangesIt) {
    SettingsSandbox sandbox;
    SettingsFakes::Calendar calendar;
    {
        CallsPane pane(nullptr, calendar, sandbox.settings());
        EXPECT_TRUE(pane.duckToggle()->isChecked());
        EXPECT_FALSE(sandbox.settings().contains(s("duckAudioWhileRecording")));
        pane.duckToggle()->click();
        EXPECT_EQ(sandbox.settings().optionalBoolean(s("duckAudioWhileRecording")), false);
    }
    CallsPane again(nullptr, calendar, sandbox.settings());
    EXPECT_FALSE(again.duckToggle()->isChecked());
}

TEST(CallsPaneTest, CalendarHintsStoreWhatAccessAllows) {
    struct Case {
        const char* name;
        bool granted;
        bool storedBefore;
        bool switchTo;
        bool shown;
        bool refused;
        int requests;
    };
    const Case cases[] = {
        {"on with a readable calendar", true, false, true, true, false, 0},
        {"on without one", false, false, true, false, true, 1},
        {"off never asks", false, true, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        SettingsFakes::Calendar calendar;
        calendar.granted = c.granted;
        sandbox.settings().set(s("calendarHintsEnabled"), c.storedBefore);
        CallsPane pane(nullptr, calendar, sandbox.settings());
        EXPECT_EQ(pane.calendarToggle()->isChecked(), c.storedBefore);
        pane.calendarToggle()->click();
        EXPECT_EQ(pane.calendarToggle()->isChecked(), c.shown);
        EXPECT_EQ(sandbox.settings().optionalBoolean(s("calendarHintsEnabled")), c.shown);
        EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(c.refused));
        EXPECT_EQ(calendar.requests, c.requests);
    }
}

TEST(CallsPaneTest, RefusalNoticeGoesWhenHintsAreSwitchedOff) {
    SettingsSandbox sandbox;
    SettingsFakes::Calendar calendar;
    CallsPane pane(nullptr, calendar, sandbox.settings());
    pane.calendarToggle()->click();
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(true));
    calendar.granted = true;
    pane.calendarToggle()->click();
    EXPECT_TRUE(pane.calendarToggle()->isChecked());
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(false));
}

TEST(CallsPaneTest, CalendarFoldersAndAddress) {
    SettingsSandbox sandbox;
    SettingsFakes::Calendar calendar;
    CallsPane pane(nullptr, calendar, sandbox.settings());
    EXPECT_TRUE(pane.calendarFolders().isEmpty());
    std::optional<QString> chosen;
    pane.setFolderChooser([&](QWidget*) { return chosen; });
    pane.addFolderButton()->click();  // the owner cancelled the dialog
    EXPECT_FALSE(sandbox.settings().contains(s("calendarFolders")));
    for (const char* folder : {"~/cal", " /srv/cal ", "~/cal", "  "}) {
        chosen = s(folder);
        pane.addFolderButton()->click();
    }
    // Trimmed, once each, blanks left out, in the order added.
    EXPECT_EQ(pane.calendarFolders(), QStringList({s("~/cal"), s("/srv/cal")}));
    auto folderRow = [&](const QString& folder) -> SettingRow* {
        for (SettingRow* row : pane.findChildren<SettingRow*>())
            if (row->title() == folder) return row;
        return nullptr;
    };
    ASSERT_NE(folderRow(s("/srv/cal")), nullptr);
    qobject_cast<QPushButton*>(folderRow(s("~/cal"))->control())->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.calendarFolders(), QStringList{s("/srv/cal")});
    EXPECT_EQ(folderRow(s("~/cal")), nullptr);
    pane.removeCalendarFolder(s("/srv/cal"));
    EXPECT_FALSE(sandbox.settings().contains(s("calendarFolders")));

    struct Address {
        const char* typed;
        std::optional<QString> stored;
    };
    for (const Address& a : {Address{" me@example.com\t", s("me@example.com")}, Address{"  ", std::nullopt}}) {
        pane.ownerEmailField()->setText(s(a.typed));
        emit pane.ownerEmailField()->editingFinished();
        EXPECT_EQ(sandbox.settings().string(s("calendarOwnerEmail")), a.stored) << a.typed;
    }
}

TEST(CallsPaneTest, TheNoticeFollowsTheFoldersWhileHintsAreWanted) {
    SettingsSandbox sandbox;
    SettingsFakes::Calendar calendar;
    CallsPane pane(nullptr, calendar, sandbox.settings());
    pane.setFolderChooser([](QWidget*) { return std::optional<QString>(s("/srv/cal")); });
    // Hints off: a folder change shows no notice.
    pane.addFolderButton()->click();
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(false));
    pane.removeCalendarFolder(s("/srv/cal"));
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(false));
    // Asked for with nothing readable: the notice, until a readable folder is listed.
    pane.calendarToggle()->click();
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(true));
    calendar.granted = true;
    pane.addFolderButton()->click();
    EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(false));
    EXPECT_FALSE(pane.calendarToggle()->isChecked());
}

TEST(CallsPaneTest, FixedFactsAndTheMicrophonePath) {
    struct Case {
        std::optional<QString> stored;
        QString label;
    };
    const QList<Case> cases{
        {std::nullopt, s("PulseAudio direct")}, {s("hal"), s("PulseAudio direct")}, {s("engine"), s("Audio engine")},
        {s(" Engine "), s("Audio engine")},    {s("tap"), s("PulseAudio direct")},
    };
    for (const Case& c : cases) {
        SettingsSandbox sandbox;
        if (c.stored) sandbox.settings().set(s("micCapturePath"), *c.stored);
        SettingsFakes::Calendar calendar;
        const CallsPane pane(nullptr, calendar, sandbox.settings());
        EXPECT_EQ(callsRowValue(pane, s("Microphone capture")), c.label) << c.stored.value_or(s("-")).toStdString();
        EXPECT_EQ(callsRowValue(pane, s("Minimum length")), s("8s"));
        EXPECT_EQ(callsRowValue(pane, s("Never recorded")), QString::number(CallsPane::neverRecordedRules()) + s(" rules"));
    }
    EXPECT_GE(CallsPane::neverRecordedRules(), 14);
}

}  // namespace
