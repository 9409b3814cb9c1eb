#pragma once

#include "Settings.h"

#include <QWidget>

class CalendarStore;
class CaptureControlling;
class QCheckBox;
class SettingRow;

// The call recording switches (automatic recording, lowering other audio
// while dictating, calendar hints) and three facts of call capture that
// cannot be changed here.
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

private:
    CaptureControlling* m_capture;
    CalendarStore& m_calendarStore;
    Settings m_defaults;
    QCheckBox* m_autoRecord;
    QCheckBox* m_duck;
    QCheckBox* m_calendar;
    SettingRow* m_calendarRow;
};
