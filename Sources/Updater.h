#pragma once

#include <QObject>

// The program's updater. Quillory is updated by the system's package
// manager, so a check only says so.
class Updater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static QString checkText() {
        return QStringLiteral("Quillory is updated by your system's package manager. Use it to check for a newer version.");
    }

    void start() { m_started = true; }
    bool started() const { return m_started; }
    void checkForUpdates() { emit checkRequested(checkText()); }

signals:
    void checkRequested(const QString& text);

private:
    bool m_started = false;
};
