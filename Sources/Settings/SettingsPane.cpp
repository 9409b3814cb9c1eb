#include "SettingsPane.h"

namespace SettingsPanes {

const QList<SettingsPane>& all() {
    static const QList<SettingsPane> panes{SettingsPane::General,  SettingsPane::Dictation, SettingsPane::Calls,
                                           SettingsPane::Projects, SettingsPane::AI,        SettingsPane::Vault};
    return panes;
}

QString title(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::General: return QStringLiteral("General");
    case SettingsPane::Dictation: return QStringLiteral("Dictation");
    case SettingsPane::Calls: return QStringLiteral("Calls");
    case SettingsPane::Projects: return QStringLiteral("Projects");
    case SettingsPane::AI: return QStringLiteral("AI & Privacy");
    case SettingsPane::Vault: return QStringLiteral("Vault");
    }
    return {};
}

std::optional<SettingsPane> debugPane(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-showSettings"));
    if (at < 0) return std::nullopt;
    const QString operand = at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    if (operand.isEmpty()) return SettingsPane::General;
    for (SettingsPane pane : all())
        if (title(pane) == operand) return pane;
    std::optional<SettingsPane> only;
    const QString wanted = operand.toLower();
    for (SettingsPane pane : all()) {
        if (!title(pane).toLower().startsWith(wanted)) continue;
        if (only) return SettingsPane::General;
        only = pane;
    }
    return only.value_or(SettingsPane::General);
}

}  // namespace SettingsPanes
