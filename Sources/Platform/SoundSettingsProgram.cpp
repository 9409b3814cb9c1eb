#include "SoundSettingsProgram.h"

#include <QProcess>
#include <QStandardPaths>

namespace SoundSettingsProgram {

std::optional<Command> find() {
    if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("pavucontrol")); !tool.isEmpty())
        return Command{tool, {}};
    if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")); !tool.isEmpty())
        return Command{tool, {QStringLiteral("sound")}};
    return std::nullopt;
}

bool open() {
    const std::optional<Command> command = find();
    return command && QProcess::startDetached(command->program, command->arguments);
}

}  // namespace SoundSettingsProgram
