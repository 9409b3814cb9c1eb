#include "VoiceMemory.h"

#include <algorithm>

namespace VoiceMemory {
namespace {

QString percentOf(int n, int d) {
    if (d == 0) return QStringLiteral("-");
    return QString::asprintf("%.1f%%", double(n) / double(d) * 100.0);
}

}  // namespace

bool isEnrollable(VoiceBench::Evidence evidence) {
    return evidence == VoiceBench::Evidence::ownerConfirmed || evidence == VoiceBench::Evidence::manual;
}

VoiceGallery backfillGallery(const std::vector<VoiceBench::Sample>& samples, const QString& added) {
    VoiceGallery gallery;
    for (const VoiceBench::Sample& s : samples) {
        if (!isEnrollable(s.evidence) || s.seconds < gateSeconds) continue;
        VoiceGallery::Sample x;
        x.embedding = s.embedding;
        x.seconds = s.seconds;
        x.call = s.call;
        x.label = s.label;
        x.note = s.note.value_or(QString());
        x.channel = QStringLiteral("sys");
        x.via = s.evidence == VoiceBench::Evidence::ownerConfirmed ? VoiceGallery::Via::backfillConfirmed
                                                                    : VoiceGallery::Via::backfillManual;
        x.added = added;
        gallery.enroll(x, s.person);
    }
    return gallery;
}

Simulation simulate(const std::vector<VoiceBench::Sample>& samples) {
    Simulation sim;
    sim.queries = int(samples.size());
    for (const VoiceBench::Sample& q : samples) {
        if (q.seconds < gateSeconds) {
            ++sim.gated;
            continue;
        }
        std::vector<VoiceBench::Sample> others;
        std::copy_if(samples.begin(), samples.end(), std::back_inserter(others),
                     [&](const VoiceBench::Sample& s) { return s.call != q.call; });
        const VoiceGallery gallery = backfillGallery(others, QString());
        const bool known = gallery.person(q.person) != nullptr;
        ++(known ? sim.known : sim.openSet);
        const Match m = match(q.embedding, gallery, {});
        if (m.candidates.empty()) {
            ++(known ? sim.knownAbstained : sim.openSetAbstained);
            continue;
        }
        ++sim.proposals;
        ++sim.proposalsByPerson[q.person];
        const bool top1 = m.candidates.front().person == q.person;
        if (top1) ++sim.top1Correct;
        const bool inList = std::any_of(m.candidates.begin(), m.candidates.end(),
                                        [&](const Candidate& c) { return c.person == q.person; });
        if (inList) {
            ++sim.top3Hits;
        } else {
            ++sim.falseProposals;
            sim.falseCosines.push_back(m.candidates.front().score);
        }
        if (m.confident) {
            ++sim.confident;
            if (top1) ++sim.confidentCorrect;
        }
    }
    return sim;
}

QString simulationReport(const Simulation& r) {
    const int eligible = r.queries - r.gated;
    QStringList lines;
    lines << QStringLiteral("VOICE-MEMORY SIMULATION (leave-one-call-out, production gate/match, gallery = other calls' "
                           "owner-confirmed + manual voices >= 60 s)");
    lines << QStringLiteral("queries %1: gated (< 60 s) %2, eligible %3 = known %4 + open-set %5")
                 .arg(r.queries)
                 .arg(r.gated)
                 .arg(eligible)
                 .arg(r.known)
                 .arg(r.openSet);
    lines << QStringLiteral("proposals made %1 (%2 of eligible)").arg(r.proposals).arg(percentOf(r.proposals, eligible));
    lines << QStringLiteral("confident tier: %1 proposals, precision %2/%3 (%4)")
                 .arg(r.confident)
                 .arg(r.confidentCorrect)
                 .arg(r.confident)
                 .arg(percentOf(r.confidentCorrect, r.confident));
    lines << QStringLiteral("alternatives tier: truth in the top 3 for %1/%2 proposals (%3), %4/%5 of known queries (%6); "
                           "top-1 right %7/%8")
                 .arg(r.top3Hits)
                 .arg(r.proposals)
                 .arg(percentOf(r.top3Hits, r.proposals))
                 .arg(r.top3Hits)
                 .arg(r.known)
                 .arg(percentOf(r.top3Hits, r.known))
                 .arg(r.top1Correct)
                 .arg(r.proposals);
    QString falseLine = QStringLiteral("lists shown without the truth: %1").arg(r.falseProposals);
    if (!r.falseCosines.empty()) {
        QStringList cosines;
        for (float c : r.falseCosines) cosines << QString::asprintf("%.3f", double(c));
        falseLine += QStringLiteral(" (top cosines ") + cosines.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    lines << falseLine;
    lines << QStringLiteral("open-set abstentions %1/%2 (%3); known abstentions %4/%5")
                 .arg(r.openSetAbstained)
                 .arg(r.openSet)
                 .arg(percentOf(r.openSetAbstained, r.openSet))
                 .arg(r.knownAbstained)
                 .arg(r.known);
    QStringList byPerson;
    for (auto it = r.proposalsByPerson.begin(); it != r.proposalsByPerson.end(); ++it)
        byPerson << it.key() + QLatin1Char('=') + QString::number(it.value());
    lines << QStringLiteral("proposals by true person: ") + byPerson.join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace VoiceMemory
