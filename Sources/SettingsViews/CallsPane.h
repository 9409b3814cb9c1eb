#pragma once

#include "Settings.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarStore;
class CaptureControlling;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingRow;

// The call recording switches (automatic recording, lowering other audio
// while dictating, calendar hints, with the calendar folders to read and the
// owner's calendar address) and three facts of call capture that cannot be
// changed here.
class CallsPane : public QWidget {
    Q_OBJECT
public:
    // Without a capture controller the automatic recording switch only shows
    // the stored value.
    CallsPane(CaptureControlling* capture, CalendarStore& calendar, Settings defaults = Settings::standard(),
              QWidget* parent = nullptr);

    static QString calendarSubtitle(bool refused);
    // The number of rules of the call detector's list of programs never recorded.
    static int neverRecordedRules();

    QCheckBox* autoRecordToggle() const { return m_autoRecord; }
    QCheckBox* duckToggle() const { return m_duck; }
    QCheckBox* calendarToggle() const { return m_calendar; }
    SettingRow* calendarRow() const { return m_calendarRow; }
    void setCalendarHints(bool on);

    // The listed calendar folders, one row each with its Remove button.
    QStringList calendarFolders() const;
    void addCalendarFolder(const QString& folder);
    void removeCalendarFolder(const QString& folder);
    QPushButton* addFolderButton() const { return m_addFolder; }
    QLineEdit* ownerEmailField() const { return m_ownerEmail; }
    // Asks for a folder to add; a file dialog unless a test hands in another.
    void setFolderChooser(std::function<std::optional<QString>(QWidget*)> chooser) { m_chooseFolder = std::move(chooser); }

private:
    void showCalendarFolders();
    void storeOwnerEmail();
    // The notice stays while hints are wanted and no calendar can be read.
    void refreshCalendarNotice();

    CaptureControlling* m_capture;
    CalendarStore& m_calendarStore;
    Settings m_defaults;
    QCheckBox* m_autoRecord;
    QCheckBox* m_duck;
    QCheckBox* m_calendar;
    SettingRow* m_calendarRow;
    bool m_calendarRefused = false;
    QVBoxLayout* m_folderRows;
    QPushButton* m_addFolder;
    QLineEdit* m_ownerEmail;
    std::function<std::optional<QString>(QWidget*)> m_chooseFolder;
};
