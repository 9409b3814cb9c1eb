#include "TempHome.h"

#include "SettingsSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME"};
}

void TempHome::redirectProcess(const QString& home) {
    const QByteArray h = QFile::encodeName(home);
    qputenv("HOME", h);
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("XDG_STATE_HOME", h + "/.local/state");
    for (const char* sub : {"/.local/share", "/.config", "/.cache", "/.local/state", "/Documents"}) {
        QDir().mkpath(home + QString::fromLatin1(sub));
    }
    SettingsSandbox::pointAt(home + QStringLiteral("/.config"));
}

TempHome::TempHome() {
    for (const char* name : kVariables) {
        if (qEnvironmentVariableIsSet(name)) m_saved.insert(name, qgetenv(name));
    }
    redirectProcess(path());
}

TempHome::~TempHome() {
    for (const char* name : kVariables) {
        if (m_saved.contains(name)) {
            qputenv(name, m_saved.value(name));
        } else {
            qunsetenv(name);
        }
    }
    if (m_saved.contains("XDG_CONFIG_HOME")) {
        SettingsSandbox::pointAt(QString::fromLocal8Bit(m_saved.value("XDG_CONFIG_HOME")));
    }
}

QString TempHome::write(const QString& relativePath, const QByteArray& content) const {
    const QString full = path() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return full;
}
