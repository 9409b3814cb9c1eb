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

}  // namespace GlosselModel
