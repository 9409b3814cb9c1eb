#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The desktop's sound settings program, where the owner picks and switches
// on the devices the sound server offers: pavucontrol, else GNOME's sound
// panel. A minimal desktop may have neither.
namespace SoundSettingsProgram {

struct Command {
    QString program;
    QStringList arguments;
};

// The first of them on the PATH.
std::optional<Command> find();
// Starts it detached; false when there is none or it would not start.
bool open();

}  // namespace SoundSettingsProgram
