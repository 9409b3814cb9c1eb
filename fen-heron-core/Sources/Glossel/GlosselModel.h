#pragma once

#include "ModelDeclaration.h"

#include <QString>
#include <QStringList>

#include <map>

// The identifier's entry in the model catalogue. Platforms are named by their
// catalogue names ("apple", "android", "linux", "windows", "web").
namespace GlosselModel {

inline const QString id = QStringLiteral("glossel");
inline const QString product = QStringLiteral("Glossel");
inline const QString revision = QStringLiteral("v1.0.0");
inline const QString sdkVersion = QStringLiteral("3.1.0");
inline const QString summary = QStringLiteral("On-device language identification for short text across 84 languages.");
inline const QString weights = QStringLiteral("glossel_int8.bin");
inline const QString meta = QStringLiteral("glossel_meta.json");

// The model's files per platform; "windows" has none.
const std::map<QString, QStringList>& files();
QString artifact(const QString& platform);

// The same values as a model declaration, keyed by ModelPlatform, with the
// default runtime files (none) and OS floor.
const ModelDeclaration& declaration();

}  // namespace GlosselModel
