#include "VoiceBench.h"

#include "Frontmatter.h"
#include "FrontmatterJson.h"

namespace VoiceBench {

QMap<QString, QString> namedBy(const QString& noteText) {
    return FrontmatterJson::stringObject(Frontmatter::value(noteText, QStringLiteral("named_by"))).value_or(QMap<QString, QString>());
}

Evidence evidence(const QString& name, const QMap<QString, QString>& namedBy, const QStringList& participantsAuto) {
    if (const auto reason = namedBy.constFind(name); reason != namedBy.constEnd())
        return reason->startsWith(QLatin1String("confirmed by owner")) ? Evidence::ownerConfirmed : Evidence::quoteGrounded;
    if (participantsAuto.contains(name)) return Evidence::modelNamed;
    return Evidence::manual;
}

Gate gate(const Vote& vote, double seconds, const Owner& owner) {
    if (!vote.speaker) return Gate::noTurns;
    if (!isRemoteName(*vote.speaker, owner)) return Gate::notRemote;
    if (seconds < minSampleSeconds) return Gate::tooShort;
    if (vote.share < 0.7) return Gate::impure;
    return Gate::kept;
}

}  // namespace VoiceBench
