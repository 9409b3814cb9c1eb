#pragma once

#include "Settings.h"

#include <QString>
#include <QTemporaryDir>

// User defaults in a folder of the test's own. QSettings keeps its user
// folder for the whole process, so the sandbox points it somewhere else and
// starts from an empty store.
class SettingsSandbox {
public:
    SettingsSandbox();
    ~SettingsSandbox();

    Settings settings() const { return Settings::standard(); }

    static void pointAt(const QString& configFolder);

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
