#pragma once

#include "Env.h"

#include <QWidget>

class QCheckBox;
class SettingRow;

// Launch at login and the version. A failed change of the login item is
// logged, the toggle goes back to the real state and the row says why.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    // `inTray`: the program shows in a tray; false where no tray host is and
    // the window's menu carries the tray's rows.
    explicit GeneralPane(QString executable, Env env = Env::process(), bool inTray = true, QWidget* parent = nullptr);

    // The header's line: where the program can be found.
    static QString whereText(bool inTray);

    QCheckBox* toggle() const { return m_toggle; }
    SettingRow* loginRow() const { return m_loginRow; }

private:
    void change(bool on);

    QString m_executable;
    Env m_env;
    QCheckBox* m_toggle;
    SettingRow* m_loginRow;
};
