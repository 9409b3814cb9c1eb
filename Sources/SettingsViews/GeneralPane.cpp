#include "GeneralPane.h"

#include "Log.h"
#include "LoginItem.h"
#include "PaneHeader.h"
#include "SettingRow.h"
#include "SettingsStyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

GeneralPane::GeneralPane(QString executable, Env env, bool inTray, QWidget* parent)
    : QWidget(parent), m_executable(std::move(executable)), m_env(std::move(env)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(QStringLiteral("General"), whereText(inTray)));
    m_toggle = new QCheckBox;
    m_toggle->setAccessibleName(QStringLiteral("Launch at login"));
    m_toggle->setChecked(LoginItem::isEnabled(m_env));
    connect(m_toggle, &QCheckBox::clicked, this, &GeneralPane::change);
    m_loginRow = new SettingRow(QStringLiteral("Launch at login"), QStringLiteral("Start Quillory when you log in"), m_toggle);
    column->addWidget(m_loginRow);
    const QString version = QCoreApplication::applicationVersion();
    column->addWidget(new SettingRow(QStringLiteral("Version"), QString(),
                                     SettingsStyle::text(version.isEmpty() ? QStringLiteral("dev") : version, 12, WindowPalette::ink2())));
}

QString GeneralPane::whereText(bool inTray) {
    if (inTray) return QStringLiteral("Quillory sits in your tray and in your app menu.");
    return QStringLiteral("Quillory sits in your app menu. This desktop shows no tray, so the Quillory menu of its window "
                          "holds the tray's items.");
}

void GeneralPane::change(bool on) {
    try {
        if (on) LoginItem::enable(m_executable, m_env);
        else LoginItem::disable(m_env);
        m_loginRow->setSub(QStringLiteral("Start Quillory when you log in"));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        Log::line(QStringLiteral("launch at login could not be changed: ") + reason);
        m_loginRow->setSub(QStringLiteral("Could not change: ") + reason);
    }
    m_toggle->setChecked(LoginItem::isEnabled(m_env));
}

#include "moc_GeneralPane.cpp"
