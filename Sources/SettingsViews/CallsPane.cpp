#include "CallsPane.h"

#include "AudioDucker.h"
#include "CalendarHints.h"
#include "CallDetector.h"
#include "CaptureControlling.h"
#include "MicCapturePath.h"
#include "PaneHeader.h"
#include "SettingRow.h"
#include "SettingsStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

QCheckBox* callsPaneToggle(const QString& name, bool on) {
    auto* toggle = new QCheckBox;
    toggle->setAccessibleName(name);
    toggle->setChecked(on);
    return toggle;
}

}  // namespace

QString CallsPane::calendarSubtitle(bool refused) {
    if (refused)
        return QStringLiteral("Quillory found no calendar it can read. List your calendar folders (.ics files, as "
                              "vdirsyncer or khal keep them) under \"calendarFolders\", or use Evolution's calendar.");
    return QStringLiteral("Adds the title and invitees of the calendar event a call happened in to its note, to help "
                          "spell names. Read-only. With cloud analysis on, invitee names go with the transcript.");
}

int CallsPane::neverRecordedRules() {
    const ProcessAudio::Exclusions exclusions = CallDetector::defaultExclusions();
    return int(exclusions.bundlePrefixes.size() + exclusions.executables.size());
}

CallsPane::CallsPane(CaptureControlling* capture, CalendarStore& calendar, Settings defaults, QWidget* parent)
    : QWidget(parent), m_capture(capture), m_calendarStore(calendar), m_defaults(std::move(defaults)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(
        QStringLiteral("Calls & recording"),
        QStringLiteral("Calls are detected by which app holds the microphone and recorded in stereo: you on the left "
                       "channel, the other side on the right. Nothing leaves your computer.")));

    const bool autoRecord = m_capture ? m_capture->status().autoRecord
                                      : m_defaults.boolean(QStringLiteral("autoRecordCalls"), true);
    m_autoRecord = callsPaneToggle(QStringLiteral("Auto-record calls"), autoRecord);
    if (m_capture) {
        connect(m_autoRecord, &QCheckBox::clicked, this, [this](bool on) { m_capture->setAutoRecord(on); });
        // The tray's switch for the same setting and this one follow each other.
        connect(m_capture, &CaptureControlling::changed, this, [this] {
            const QSignalBlocker quiet(m_autoRecord);
            m_autoRecord->setChecked(m_capture->status().autoRecord);
        });
    } else {
        m_autoRecord->setEnabled(false);
    }
    column->addWidget(new SettingRow(QStringLiteral("Auto-record calls"), QStringLiteral("Starts and stops with the call"),
                                     m_autoRecord));

    m_duck = callsPaneToggle(QStringLiteral("Lower other audio while recording"), AudioDucker::preferenceEnabled());
    connect(m_duck, &QCheckBox::toggled, this,
            [this](bool on) { m_defaults.set(QStringLiteral("duckAudioWhileRecording"), on); });
    column->addWidget(new SettingRow(QStringLiteral("Lower other audio while recording"),
                                     QStringLiteral("Music dips while you dictate. Skipped on headphones or an external "
                                                    "mic, which the mic cannot hear anyway."),
                                     m_duck));

    m_calendar = callsPaneToggle(QStringLiteral("Calendar hints"), CalendarHints::isEnabled(m_defaults));
    connect(m_calendar, &QCheckBox::clicked, this, &CallsPane::setCalendarHints);
    m_calendarRow = new SettingRow(QStringLiteral("Calendar hints"), calendarSubtitle(false), m_calendar);
    column->addWidget(m_calendarRow);

    column->addWidget(new SettingRow(QStringLiteral("Minimum length"), QStringLiteral("Shorter captures are discarded, never filed"),
                                     SettingsStyle::text(QStringLiteral("8s"), 12, WindowPalette::ink2())));
    column->addWidget(new SettingRow(QStringLiteral("Never recorded"), QStringLiteral("System voice services and Quillory itself"),
                                     SettingsStyle::text(QStringLiteral("%1 rules").arg(neverRecordedRules()), 12,
                                                         WindowPalette::ink2())));
    const QString path = MicCapturePaths::settingsLabel(MicCapturePaths::current(m_defaults));
    column->addWidget(new SettingRow(QStringLiteral("Microphone capture"),
                                     MicCapturePaths::settingsLabel(MicCapturePath::hal) +
                                         QStringLiteral(" records at the microphone's own rate; the audio engine resamples it"),
                                     SettingsStyle::text(path, 12, WindowPalette::ink2())));
}

void CallsPane::setCalendarHints(bool on) {
    // Reading the calendar folders is quick; the outcome is what is stored.
    const bool enabled = CalendarHints::setEnabled(on, m_calendarStore, m_defaults);
    m_calendar->setChecked(enabled);
    m_calendarRow->setSub(calendarSubtitle(on && !enabled));
}
