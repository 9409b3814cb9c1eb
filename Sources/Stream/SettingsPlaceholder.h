#pragma once

#include "SettingsPane.h"

#include <QWidget>

class QListWidget;

// The settings until their own views land: the panes, starting on the one
// asked for, keeping the owner's choice while its identity lasts.
class SettingsPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPlaceholder(SettingsPane pane, QWidget* parent = nullptr);
    SettingsPane pane() const;

private:
    QListWidget* m_panes;
};
