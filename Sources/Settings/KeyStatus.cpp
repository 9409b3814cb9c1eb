#include "KeyStatus.h"

KeyStatus KeyStatus::resolve(std::optional<int> bytes, bool timedOut) {
    if (timedOut) return stale();
    if (!bytes || *bytes < 1) return missing();
    return stored(*bytes);
}

QString KeyStatus::label() const {
    switch (m_kind) {
    case Stored: return QStringLiteral("stored");
    case Checking: return QStringLiteral("checking...");
    case Stale: return QStringLiteral("stored by another build, re-save to take ownership");
    case Missing: break;
    }
    return QStringLiteral("not stored");
}

std::optional<QString> KeyStatus::symbol() const {
    if (m_kind != Stored) return std::nullopt;
    return QStringLiteral("emblem-ok-symbolic");
}
