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
    explicit GeneralPane(QString executable, Env env = Env::process(), QWidget* parent = nullptr);

    QCheckBox* toggle() const { return m_toggle; }
    SettingRow* loginRow() const { return m_loginRow; }

private:
    void change(bool on);

    QString m_executable;
    Env m_env;
    QCheckBox* m_toggle;
    SettingRow* m_loginRow;
};
