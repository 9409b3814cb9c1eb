#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The settings panes, in the order the settings list them.
enum class SettingsPane { General, Dictation, Calls, Projects, AI, Vault };

namespace SettingsPanes {

const QList<SettingsPane>& all();
QString title(SettingsPane pane);

// The pane a "-showSettings" launch asks for: none without the flag; else the
// pane titled exactly like the operand, else the one pane whose title starts
// with it (any letter case); General when the operand is missing or empty or
// matches no pane or several.
std::optional<SettingsPane> debugPane(const QStringList& arguments);

}  // namespace SettingsPanes
