#pragma once

#include "TrayMenu.h"

#include <QObject>
#include <optional>

class CaptureControlling;
class DictationControlling;
class QMenu;

// The tray menu's rows as the actions of a menu: the tray item's own, or the
// main window's application menu where no tray host shows the item. Filled
// again whenever the capture or dictation state changes the rows; each
// action does what its row says.
class TrayMenuActions : public QObject {
    Q_OBJECT
public:
    // Takes over `menu`: whatever it held is replaced by the rows.
    TrayMenuActions(CaptureControlling& capture, DictationControlling& dictation, QMenu& menu,
                    QObject* parent = nullptr);

    // The rows for the state now; fills the menu again when they differ
    // from the ones shown.
    void rebuild();
    const QList<TrayMenu::Row>& rows() const { return m_rows; }
    TrayMenu::Inputs inputs() const;
    // The version in the header line; none shows "dev".
    void setVersion(const std::optional<QString>& version);

signals:
    void rowsChanged();
    void openRequested();
    void settingsRequested();
    void checkForUpdatesRequested();
    void onboardingRequested();
    void quitRequested();

private:
    void trigger(TrayMenu::Item item, bool checked);

    CaptureControlling& m_capture;
    DictationControlling& m_dictation;
    QMenu& m_menu;
    std::optional<QString> m_version;
    QList<TrayMenu::Row> m_rows;
    bool m_filled = false;
};
