#pragma once

#include <QString>

namespace Constants {
inline const QString bundleIdentifier = QStringLiteral("com.quillory.app");
inline const QString appName = QStringLiteral("Quillory");
inline const QString notesDidChange = QStringLiteral("com.quillory.app.NotesDidChange");
}  // namespace Constants
