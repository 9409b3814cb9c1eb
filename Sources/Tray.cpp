#include "Tray.h"

#include "CaptureControlling.h"
#include "DesktopColorScheme.h"
#include "DictationControlling.h"
#include "MenuBarIcon.h"
#include "Settings.h"

#include <QCursor>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>

Tray::Tray(CaptureControlling& capture, DictationControlling& dictation, QObject* parent)
    : QObject(parent), m_capture(capture), m_dictation(dictation), m_tray(new QSystemTrayIcon(this)),
      m_menu(new QMenu), m_scheme(new DesktopColorScheme(QDBusConnection::sessionBus(), this)) {
    m_tray->setToolTip(QStringLiteral("Quillory"));
    m_tray->setContextMenu(m_menu);
    // A left click (the tray host's Activate) gets the menu too: the item has
    // nothing else to do on a click, and a click that does nothing looks broken.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible()) m_menu->popup(QCursor::pos());
    });
    connect(m_scheme, &DesktopColorScheme::changed, this, &Tray::drawIcon);
    connect(&m_capture, &CaptureControlling::changed, this, &Tray::rebuild);
    connect(&m_dictation, &DictationControlling::changed, this, &Tray::rebuild);
    rebuild();
}

Tray::~Tray() {
    m_tray->setContextMenu(nullptr);
    delete m_menu;
}

void Tray::show() { m_tray->show(); }

void Tray::rebuild() {
    TrayMenu::Inputs inputs;
    inputs.capture = m_capture.status();
    inputs.hotkeyActive = m_dictation.hotkeyActive();
    inputs.cleanupEnabled = m_dictation.cleanupEnabled();
    inputs.onboardingDone = Settings::standard().boolean(QStringLiteral("onboardingDone"), false);
    inputs.version = m_version;
    m_menu->clear();
    for (const TrayMenu::Row& row : TrayMenu::rows(inputs)) {
        if (row.item == TrayMenu::Item::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(row.text);
        action->setEnabled(row.enabled);
        action->setShortcut(row.shortcut);
        if (row.checked) {
            action->setCheckable(true);
            action->setChecked(*row.checked);
        }
        const TrayMenu::Item item = row.item;
        connect(action, &QAction::triggered, this, [this, item](bool checked) { trigger(item, checked); });
    }
    const TrayMenu::Icon icon = TrayMenu::icon(inputs.capture);
    if (icon != m_icon || m_tray->icon().isNull()) {
        m_icon = icon;
        drawIcon();
    }
}

void Tray::drawIcon() {
    m_tray->setIcon(MenuBarIcon::icon(m_icon, MenuBarIcon::panelInks(m_scheme->scheme())));
}

void Tray::trigger(TrayMenu::Item item, bool checked) {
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
}

#include "moc_Tray.cpp"
