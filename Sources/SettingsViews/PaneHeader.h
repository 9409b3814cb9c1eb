#pragma once

#include <QWidget>

// The title and description at the top of a settings pane.
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    PaneHeader(const QString& title, const QString& desc, QWidget* parent = nullptr);
};
