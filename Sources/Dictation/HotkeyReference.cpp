#include "HotkeyReference.h"

namespace HotkeyReference {

QString summary() {
    const QString slash = QStringLiteral(" / ");
    return QStringLiteral("Hold ") + pushToTalk.join(slash) + QStringLiteral(". Hands-free: ") + handsFree.join(slash) +
           QStringLiteral(". Repaste: ") + repaste.join(slash) + QStringLiteral(".");
}

}  // namespace HotkeyReference
