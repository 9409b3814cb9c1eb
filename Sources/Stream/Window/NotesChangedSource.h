#pragma once

#include <QObject>

// Tells the main window that notes changed elsewhere in this process (the
// call pipeline's in-process signal); the window listens on the session bus
// for other processes itself.
class NotesChangedSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void notesChanged();
};
