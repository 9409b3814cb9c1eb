#pragma once

#include <QObject>

// The dictation controller as the tray uses it.
class DictationControlling : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Read when the tray menu is built.
    virtual bool hotkeyActive() const = 0;
    virtual bool cleanupEnabled() const = 0;
    virtual void setCleanupEnabled(bool on) = 0;
    virtual void armHotkey(bool promptForPermission) = 0;

signals:
    void changed();
};
