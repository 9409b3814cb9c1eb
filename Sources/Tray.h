#pragma once

#include "TrayMenu.h"

#include <QObject>
#include <functional>

class CaptureControlling;
class DesktopColorScheme;
class DictationControlling;
class QMenu;
class QSystemTrayIcon;

// The tray item: its icon tells the capture state in a glyph drawn for the
// desktop's colour scheme; its menu (TrayMenu's rows) records, opens the
// windows and quits, and opens on a left click as on a right one. Rebuilt on
// every change of the capture or dictation state.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(CaptureControlling& capture, DictationControlling& dictation, QObject* parent = nullptr);
    ~Tray() override;

    void show();
    void rebuild();
    QMenu* menu() const { return m_menu; }
    TrayMenu::Icon shownIcon() const { return m_icon; }
    // The version in the header line; none shows "dev".
    void setVersion(const std::optional<QString>& version) { m_version = version; }

signals:
    void openRequested();
    void settingsRequested();
    void checkForUpdatesRequested();
    void onboardingRequested();
    void quitRequested();

private:
    void trigger(TrayMenu::Item item, bool checked);
    void drawIcon();

    CaptureControlling& m_capture;
    DictationControlling& m_dictation;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    DesktopColorScheme* m_scheme;
    TrayMenu::Icon m_icon = TrayMenu::Icon::Dot;
    std::optional<QString> m_version;
};
