#include "CallsPane.h"

#include "AudioDucker.h"
#include "CalendarHints.h"
#include "CallDetector.h"
#include "CaptureControlling.h"
#include "CountText.h"
#include "EventKitCalendarStore.h"
#include "MicCapturePath.h"
#include "PaneHeader.h"
#include "SettingRow.h"
#include "SettingsStyle.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
        return QStringLiteral("Quillory found no calendar it can read. Add a folder of .ics files below (vdirsyncer "
                              "and khal keep them so), or use Evolution's calendar.");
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

    m_addFolder = new QPushButton(QStringLiteral("Add Folder\u2026"));
    m_addFolder->setFont(SettingsStyle::font(11.5));
    m_addFolder->setAccessibleName(QStringLiteral("Add calendar folder"));
    m_chooseFolder = [](QWidget* parent) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Calendar folder"), QDir::homePath());
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    };
    connect(m_addFolder, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> folder = m_chooseFolder(this)) addCalendarFolder(*folder);
    });
    column->addWidget(new SettingRow(QStringLiteral("Calendar folders"),
                                     QStringLiteral("Folders of .ics files, as vdirsyncer or khal keep them. Evolution's "
                                                    "own calendar is read without being listed."),
                                     m_addFolder));
    m_folderRows = new QVBoxLayout;
    m_folderRows->setContentsMargins(0, 0, 0, 0);
    m_folderRows->setSpacing(0);
    column->addLayout(m_folderRows);
    showCalendarFolders();

    m_ownerEmail = new QLineEdit(m_defaults.string(QStringLiteral("calendarOwnerEmail")).value_or(QString()).trimmed());
    m_ownerEmail->setAccessibleName(QStringLiteral("Your calendar address"));
    m_ownerEmail->setPlaceholderText(QStringLiteral("you@example.com"));
    m_ownerEmail->setMinimumWidth(220);
    connect(m_ownerEmail, &QLineEdit::editingFinished, this, &CallsPane::storeOwnerEmail);
    column->addWidget(new SettingRow(QStringLiteral("Your calendar address"),
                                     QStringLiteral("Tells you apart from the invitees, and leaves out events you declined."),
                                     m_ownerEmail));

    column->addWidget(new SettingRow(QStringLiteral("Minimum length"), QStringLiteral("Shorter captures are discarded, never filed"),
                                     SettingsStyle::text(QStringLiteral("8s"), 12, WindowPalette::ink2())));
    column->addWidget(new SettingRow(QStringLiteral("Never recorded"), QStringLiteral("System voice services and Quillory itself"),
                                     SettingsStyle::text(CountText::of(neverRecordedRules(), QStringLiteral("rule"), QStringLiteral("rules")), 12,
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
    m_calendarRefused = on && !enabled;
    m_calendarRow->setSub(calendarSubtitle(m_calendarRefused));
}

void CallsPane::refreshCalendarNotice() {
    m_calendarRefused = (m_calendar->isChecked() || m_calendarRefused) && !m_calendarStore.hasFullAccess();
    m_calendarRow->setSub(calendarSubtitle(m_calendarRefused));
}

QStringList CallsPane::calendarFolders() const { return EventKitCalendarStore::listedFolders(m_defaults); }

void CallsPane::addCalendarFolder(const QString& folder) {
    const QString path = folder.trimmed();
    QStringList folders = calendarFolders();
    if (path.isEmpty() || folders.contains(path)) return;
    folders.append(path);
    EventKitCalendarStore::setListedFolders(m_defaults, folders);
    showCalendarFolders();
    refreshCalendarNotice();
}

void CallsPane::removeCalendarFolder(const QString& folder) {
    QStringList folders = calendarFolders();
    if (folders.removeAll(folder) == 0) return;
    EventKitCalendarStore::setListedFolders(m_defaults, folders);
    showCalendarFolders();
    refreshCalendarNotice();
}

void CallsPane::showCalendarFolders() {
    while (QLayoutItem* item = m_folderRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& folder : calendarFolders()) {
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        remove->setFont(SettingsStyle::font(11.5));
        remove->setAccessibleName(QStringLiteral("Remove ") + folder);
        // Queued: the button goes with the row it sits in.
        connect(remove, &QPushButton::clicked, this,
                [this, folder] { removeCalendarFolder(folder); }, Qt::QueuedConnection);
        m_folderRows->addWidget(new SettingRow(folder, QString(), remove));
    }
}

void CallsPane::storeOwnerEmail() {
    const QString address = m_ownerEmail->text().trimmed();
    if (address.isEmpty()) {
        m_defaults.remove(QStringLiteral("calendarOwnerEmail"));
    } else {
        m_defaults.set(QStringLiteral("calendarOwnerEmail"), address);
    }
}

#include "moc_CallsPane.cpp"
