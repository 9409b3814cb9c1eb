#pragma once

#include <QString>

#include <array>
#include <optional>

// The platforms a model publishes files for.
enum class ModelPlatform { apple, android, linux, windows, web };

namespace ModelPlatforms {
inline constexpr std::array<ModelPlatform, 5> all{ModelPlatform::apple, ModelPlatform::android, ModelPlatform::linux,
                                                  ModelPlatform::windows, ModelPlatform::web};
QString rawValue(ModelPlatform platform);
// Only an exact, case-sensitive raw value.
std::optional<ModelPlatform> fromRawValue(const QString& text);
// Follows HostPlatform: linux here, apple when a test emulates macOS.
ModelPlatform current();
}  // namespace ModelPlatforms

// The runtimes a model's files can be built for.
enum class ModelRuntime { coreML, coreAI, liteRT };

namespace ModelRuntimes {
inline constexpr std::array<ModelRuntime, 3> all{ModelRuntime::coreML, ModelRuntime::coreAI, ModelRuntime::liteRT};
QString rawValue(ModelRuntime runtime);
std::optional<ModelRuntime> fromRawValue(const QString& text);
// Core ML everywhere: sessions here run Core ML models on the reference backend.
inline constexpr ModelRuntime platformDefault = ModelRuntime::coreML;
inline constexpr ModelRuntime current = platformDefault;
// From the suffix of the path's last piece, case-sensitively.
std::optional<ModelRuntime> inferred(const QString& path);
}  // namespace ModelRuntimes
