#include "Tray.h"

#include "CaptureControlling.h"
#include "DesktopColorScheme.h"
#include "MenuBarIcon.h"
#include "TrayMenuActions.h"

#include <QCursor>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>

Tray::Tray(CaptureControlling& capture, DictationControlling& dictation, QObject* parent)
    : QObject(parent), m_capture(capture), m_tray(new QSystemTrayIcon(this)), m_menu(new QMenu),
      m_actions(new TrayMenuActions(capture, dictation, *m_menu, this)),
      m_scheme(new DesktopColorScheme(QDBusConnection::sessionBus(), this)) {
    m_tray->setToolTip(QStringLiteral("Quillory"));
    m_tray->setContextMenu(m_menu);
    // A left click (the tray host's Activate) gets the menu too: the item has
    // nothing else to do on a click, and a click that does nothing looks broken.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible()) m_menu->popup(QCursor::pos());
    });
    connect(m_scheme, &DesktopColorScheme::changed, this, &Tray::drawIcon);
    connect(&m_capture, &CaptureControlling::changed, this, &Tray::rebuild);
    rebuild();
}

Tray::~Tray() {
    m_tray->setContextMenu(nullptr);
    delete m_actions;
    delete m_menu;
}

void Tray::show() { m_tray->show(); }

void Tray::rebuild() {
    m_actions->rebuild();
    const TrayMenu::Icon icon = TrayMenu::icon(m_capture.status());
    if (icon != m_icon || m_tray->icon().isNull()) {
        m_icon = icon;
        drawIcon();
    }
}

void Tray::drawIcon() {
    m_tray->setIcon(MenuBarIcon::icon(m_icon, MenuBarIcon::panelInks(m_scheme->scheme())));
}

#include "moc_Tray.cpp"
