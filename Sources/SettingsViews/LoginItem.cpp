#include "LoginItem.h"

#include "AtomicFile.h"
#include "QuilloryError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace LoginItem {

QString path(const Env& env) {
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"))
                               .value_or(QDir::homePath() + QStringLiteral("/.config"));
    return config + QStringLiteral("/autostart/com.quillory.app.desktop");
}

bool isEnabled(const Env& env) {
    const QString file = path(env);
    if (!QFileInfo(file).isFile()) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

QString execArgument(const QString& executable) {
    // Inside a quoted Exec argument ", `, $ and \ take a backslash; the value's
    // own escaping then doubles every backslash. % is doubled for field codes.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) quoted += QStringLiteral("\\\\");
        if (c == QLatin1Char('\\')) {
            quoted += QStringLiteral("\\\\\\\\");
            continue;
        }
        if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
            continue;
        }
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void enable(const QString& executable, const Env& env) {
    if (!QFileInfo(executable).isAbsolute() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        throw QuilloryError(QStringLiteral("the program path cannot start at login: ") + executable);
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quillory\nExec=") + execArgument(executable) +
                          QStringLiteral("\nIcon=com.quillory.app\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n");
    AtomicFile::writeText(path(env), entry, AtomicFile::Folder::Create);
}

void disable(const Env& env) {
    const QString file = path(env);
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) return;
    QFile f(file);
    if (!f.remove()) throw QuilloryError(QStringLiteral("could not remove ") + file + QStringLiteral(": ") + f.errorString());
}

}  // namespace LoginItem
