#pragma once

#include "TrayMenu.h"

#include <QObject>

class CaptureControlling;
class DesktopColorScheme;
class DictationControlling;
class QMenu;
class QSystemTrayIcon;
class TrayMenuActions;

// The tray item: its icon tells the capture state in a glyph drawn for the
// desktop's colour scheme; its menu (TrayMenu's rows, as TrayMenuActions)
// records, opens the windows and quits, and opens on a left click as on a
// right one. Follows every change of the capture or dictation state.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(CaptureControlling& capture, DictationControlling& dictation, QObject* parent = nullptr);
    ~Tray() override;

    void show();
    void rebuild();
    QMenu* menu() const { return m_menu; }
    TrayMenuActions& actions() const { return *m_actions; }
    TrayMenu::Icon shownIcon() const { return m_icon; }

private:
    void drawIcon();

    CaptureControlling& m_capture;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    TrayMenuActions* m_actions;
    DesktopColorScheme* m_scheme;
    TrayMenu::Icon m_icon = TrayMenu::Icon::Dot;
};
