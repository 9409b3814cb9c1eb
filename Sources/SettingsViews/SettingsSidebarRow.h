#pragma once

#include "SettingsPane.h"

#include <QAbstractButton>

// One pane in the settings' list: a small tile with the pane's symbol, then
// its title; the selected row is drawn in the accent colours.
class SettingsSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsSidebarRow(SettingsPane pane, QWidget* parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    QSize sizeHint() const override;

    // A freedesktop icon name for the pane's symbol.
    static QString iconName(SettingsPane pane);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsPane m_pane;
};
