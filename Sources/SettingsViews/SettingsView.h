#pragma once

#include "SettingsPane.h"

#include <QWidget>
#include <functional>

class CalendarStore;
class CaptureControlling;
class DictationControlling;
class CleanupServerControl;
class LocalModelsInfo;
class QScrollArea;
class QAbstractButton;

// The settings in the main window's reading area: the pane list on the left
// and the selected pane on the right. Only the selected pane's view exists;
// selecting a pane creates its view anew, so it reads its settings again.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // What the panes need of the rest of the application.
    struct Services {
        CaptureControlling* capture = nullptr;
        DictationControlling* dictation = nullptr;
        CleanupServerControl* cleanupServer = nullptr;
        LocalModelsInfo* localModels = nullptr;
        QString configDir{};  // the dictation configuration; empty: the owner's
        CalendarStore* calendar = nullptr;  // empty: the owner's calendars
        bool inTray = true;  // false: no tray host, the window's menu carries the tray's rows
    };

    SettingsView(SettingsPane pane, Services services, QWidget* parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    void select(SettingsPane pane);
    QWidget* paneContent() const { return m_content; }
    QAbstractButton* sidebarRow(SettingsPane pane) const;

signals:
    void paneChanged(SettingsPane pane);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Panes narrower than this (the window's smallest sizes) get a smaller inset.
    static constexpr int kNarrowPane = 420;
    static constexpr int kSidebarWidth = 176;
    QWidget* makePane(SettingsPane pane);
    void fitInset();

    Services m_services;
    SettingsPane m_pane;
    QList<QAbstractButton*> m_rows;
    QWidget* m_sidebar;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
};
