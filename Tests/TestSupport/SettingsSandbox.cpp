#include "SettingsSandbox.h"

#include <QSettings>

namespace {
QString g_current;
}

void SettingsSandbox::pointAt(const QString& configFolder) {
    g_current = configFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configFolder);
}

SettingsSandbox::SettingsSandbox() : m_previous(g_current) { pointAt(m_dir.path()); }

SettingsSandbox::~SettingsSandbox() {
    if (!m_previous.isEmpty()) pointAt(m_previous);
}
