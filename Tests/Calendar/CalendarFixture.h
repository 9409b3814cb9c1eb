#pragma once

#include "SettingsSandbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <ctime>

inline QString calendarFixtures() { return QStringLiteral(CALENDAR_FIXTURES "/calendars"); }

inline QDateTime utc(const char* iso) {
    QDateTime moment = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    moment.setTimeZone(QTimeZone::utc());
    return moment;
}

// The fixture calendars with the owner's address set, in a UTC process.
class CalendarSandbox {
public:
    CalendarSandbox() : m_zone(qgetenv("TZ")) {
        qputenv("TZ", "UTC");
        tzset();
        m_settings.settings().set(QStringLiteral("calendarFolders"), calendarFixtures());
        m_settings.settings().set(QStringLiteral("calendarOwnerEmail"), QStringLiteral(" owner@example.com"));
    }
    ~CalendarSandbox() {
        if (m_zone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        tzset();
    }
    Settings settings() const { return m_settings.settings(); }

private:
    QByteArray m_zone;
    SettingsSandbox m_settings;
};
