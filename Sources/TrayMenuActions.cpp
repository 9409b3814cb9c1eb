#include "TrayMenuActions.h"

#include "CaptureControlling.h"
#include "DictationControlling.h"
#include "Settings.h"

#include <QMenu>

TrayMenuActions::TrayMenuActions(CaptureControlling& capture, DictationControlling& dictation, QMenu& menu,
                                 QObject* parent)
    : QObject(parent), m_capture(capture), m_dictation(dictation), m_menu(menu) {
    connect(&m_capture, &CaptureControlling::changed, this, &TrayMenuActions::rebuild);
    connect(&m_dictation, &DictationControlling::changed, this, &TrayMenuActions::rebuild);
    rebuild();
}

TrayMenu::Inputs TrayMenuActions::inputs() const {
    TrayMenu::Inputs in;
    in.capture = m_capture.status();
    in.hotkeyActive = m_dictation.hotkeyActive();
    in.cleanupEnabled = m_dictation.cleanupEnabled();
    in.onboardingDone = Settings::standard().boolean(QStringLiteral("onboardingDone"), false);
    in.version = m_version;
    return in;
}

void TrayMenuActions::setVersion(const std::optional<QString>& version) {
    m_version = version;
    rebuild();
}

void TrayMenuActions::rebuild() {
    const TrayMenu::Inputs in = inputs();
    QList<TrayMenu::Row> rows = TrayMenu::rows(in);
    // Most state changes leave the rows as they are; an open menu then
    // keeps its items and the one under the pointer.
    if (m_filled && rows == m_rows) return;
    m_rows = std::move(rows);
    m_filled = true;
    m_menu.clear();
    for (const TrayMenu::Row& row : m_rows) {
        if (row.item == TrayMenu::Item::Separator) {
            m_menu.addSeparator();
            continue;
        }
        QString text = row.text;
        // A label is not a mnemonic: a recording's name may hold "&".
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = m_menu.addAction(text);
        action->setEnabled(row.enabled);
        action->setShortcut(row.shortcut);
        if (row.checked) {
            action->setCheckable(true);
            action->setChecked(*row.checked);
        }
        const TrayMenu::Item item = row.item;
        connect(action, &QAction::triggered, this, [this, item](bool checked) { trigger(item, checked); });
    }
    emit rowsChanged();
}

void TrayMenuActions::trigger(TrayMenu::Item item, bool checked) {
    using TrayMenu::Item;
    switch (item) {
    case Item::KeepRecording: m_capture.keepRecordingAfterSilence(); break;
    case Item::CopyFix: m_capture.copyAudioServerFix(); break;
    case Item::Open: emit openRequested(); break;
    case Item::Settings: emit settingsRequested(); break;
    case Item::CheckUpdates: emit checkForUpdatesRequested(); break;
    case Item::WelcomeTour: emit onboardingRequested(); break;
    case Item::StopRecording:
    case Item::StartRecording: m_capture.toggleManual(); break;
    case Item::AutoRecord: m_capture.setAutoRecord(checked); break;
    case Item::EnableDictation: m_dictation.armHotkey(true); break;
    case Item::Cleanup: m_dictation.setCleanupEnabled(checked); break;
    case Item::Quit: emit quitRequested(); break;
    default: break;
    }
    // A toggle ticks itself when clicked; if the setting did not follow, the
    // next fill shows it as it is.
    if (item == Item::AutoRecord || item == Item::Cleanup)
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_filled = false;
                rebuild();
            },
            Qt::QueuedConnection);
}

#include "moc_TrayMenuActions.cpp"
