#include "GlosselModel.h"

namespace GlosselModel {

const std::map<QString, QStringList>& files() {
    static const std::map<QString, QStringList> table = [] {
        const QStringList both{weights, meta};
        return std::map<QString, QStringList>{{QStringLiteral("apple"), both},
                                              {QStringLiteral("android"), both},
                                              {QStringLiteral("linux"), both},
                                              {QStringLiteral("web"), both}};
    }();
    return table;
}

QString artifact(const QString& /*platform*/) { return weights; }

const ModelDeclaration& declaration() {
    static const ModelDeclaration glossel = [] {
        std::map<ModelPlatform, QStringList> byPlatform;
        for (const auto& [name, list] : files())
            if (const auto platform = ModelPlatforms::fromRawValue(name))
                byPlatform.emplace(*platform, list);
        return ModelDeclaration{id,         product,    revision, sdkVersion, summary, byPlatform, {},
                                OSFloor::packageFloor(), [](ModelPlatform platform) {
                                    return artifact(ModelPlatforms::rawValue(platform));
                                }};
    }();
    return glossel;
}

}  // namespace GlosselModel
