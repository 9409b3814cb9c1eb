#include "VoiceBench.h"
#include "VoiceMemory.h"
#include "VoicePrints.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace VoiceBench {
namespace {

QString benchFmt(std::optional<float> value) {
    return value ? QString::asprintf("%.3f", double(*value)) : QStringLiteral("  -  ");
}

QString benchPct(double fraction) {
    return QString::asprintf("%5.1f%%", fraction * 100);
}

QString benchDistributionOfSorted(const QString& label, const std::vector<float>& sorted) {
    QString line = label.leftJustified(28, QLatin1Char(' '), true);
    line += QString::asprintf(" n=%5d  ", int(sorted.size()));
    const std::pair<const char*, double> points[] = {{"min ", 0},      {"  p5 ", 0.05}, {"  p25 ", 0.25}, {"  p50 ", 0.5},
                                                     {"  p75 ", 0.75}, {"  p95 ", 0.95}, {"  max ", 1}};
    for (const auto& [name, p] : points) line += QLatin1String(name) + benchFmt(percentileOfSorted(sorted, p));
    return line;
}

QString benchAbove(const std::vector<float>& values, float cut) {
    if (values.empty()) return QStringLiteral("-");
    const auto above = std::count_if(values.begin(), values.end(), [cut](float v) { return v >= cut; });
    return benchPct(double(above) / double(values.size()));
}

QString benchDescribe(const std::optional<Rates>& r) {
    if (!r) return QStringLiteral("none on the grid");
    const QString top = QStringLiteral("top%1").arg(shownAlternatives);
    return QString::asprintf("%.3f", double(r->threshold)) + QStringLiteral(" (acc ") + benchPct(r->rate(r->correct)) +
           QStringLiteral(", FA ") + benchPct(r->rate(r->falseAccepts)) +
           QStringLiteral(" = %1/%2, ").arg(r->falseAccepts).arg(r->n) + top + QStringLiteral("-hit ") +
           benchPct(r->rate(r->altHits)) + QStringLiteral(", ") + top + QStringLiteral("-FA ") +
           benchPct(r->rate(r->altFalseAccepts)) + QStringLiteral(" = %1/%2)").arg(r->altFalseAccepts).arg(r->n);
}

// "closed-set top-1 h/c", with the share when anything was closed-set.
QString benchClosedSet(const std::vector<const Outcome*>& outcomes) {
    int closed = 0, hits = 0;
    for (const Outcome* outcome : outcomes) {
        if (!outcome->truthInGallery) continue;
        ++closed;
        if (!outcome->ranked.empty() && outcome->ranked.front().person == outcome->truth) ++hits;
    }
    QString text = QStringLiteral("closed-set top-1 %1/%2").arg(hits).arg(closed);
    if (closed > 0) text += QStringLiteral(" (") + benchPct(double(hits) / double(closed)) + QLatin1Char(')');
    return text;
}

template <typename Key>
QString benchCounts(const std::map<Key, int>& counts, QChar separator) {
    QStringList parts;
    for (const auto& [key, count] : counts) parts << key + QLatin1Char('=') + QString::number(count);
    return parts.join(separator);
}

}  // namespace

QString distributionLine(const QString& label, const std::vector<float>& values) {
    std::vector<float> sorted = values;
    sortAscending(sorted);
    return benchDistributionOfSorted(label, sorted);
}

std::optional<EvidenceSet> parseEvidence(const QString& text) {
    EvidenceSet kinds;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype from = 0, to = piece.size();
        auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (from < to && blank(piece[from])) ++from;
        while (to > from && blank(piece[to - 1])) --to;
        const std::optional<Evidence> kind = evidenceFrom(piece.mid(from, to - from));
        if (!kind) return std::nullopt;
        kinds.insert(*kind);
    }
    if (kinds.empty()) return std::nullopt;
    return kinds;
}

std::vector<Sample> filter(const std::vector<Sample>& samples, const std::optional<EvidenceSet>& evidence,
                           double minPurity, double minSeconds) {
    std::vector<Sample> kept;
    for (const Sample& sample : samples) {
        if (evidence && !evidence->contains(sample.evidence)) continue;
        if (!(sample.purity >= minPurity) || !(sample.seconds >= minSeconds)) continue;
        kept.push_back(sample);
    }
    return kept;
}

QString report(const std::vector<Sample>& given, const RunNotes& notes) {
    const std::vector<Sample> samples = pseudonymised(given, pseudonyms(given));

    std::map<QString, std::vector<size_t>> people;
    std::map<QString, std::set<QString>> callsOf;
    std::set<QString> calls;
    for (size_t i = 0; i < samples.size(); ++i) {
        people[samples[i].person].push_back(i);
        callsOf[samples[i].person].insert(samples[i].call);
        calls.insert(samples[i].call);
    }
    std::vector<QString> multiCall;  // people in two or more calls, ascending
    int multiCallSamples = 0;
    int mostCalls = 1;
    for (const auto& [person, list] : people) {
        const int count = int(callsOf[person].size());
        if (count < 2) continue;
        multiCall.push_back(person);
        multiCallSamples += int(list.size());
        mostCalls = std::max(mostCalls, count);
    }

    QStringList lines;
    lines << QStringLiteral("VOICE-BENCH");
    lines << QStringLiteral("notes scanned %1, with named remotes %2, diarized %3, wall %4s")
                 .arg(notes.notesScanned)
                 .arg(notes.notesWithNames)
                 .arg(notes.callsDiarized)
                 .arg(notes.seconds);
    if (!notes.skipped.empty()) lines << QStringLiteral("skipped: ") + benchCounts(notes.skipped, QLatin1Char(' '));
    if (!notes.gates.empty()) lines << QStringLiteral("clusters: ") + benchCounts(notes.gates, QLatin1Char(' '));
    lines << QStringLiteral("samples %1 from %2 calls, %3 people, dims %4")
                 .arg(samples.size())
                 .arg(calls.size())
                 .arg(people.size())
                 .arg(notes.dims);
    lines << QStringLiteral("people in >= 2 calls: %1 (%2 samples)").arg(multiCall.size()).arg(multiCallSamples);

    lines << QString() << QStringLiteral("PEOPLE (pseudonym: samples/calls, evidence, apps)");
    for (const auto& [person, list] : people) {
        std::map<QString, int> evidence, apps;
        std::set<QString> languages;
        for (size_t i : list) {
            ++evidence[rawValue(samples[i].evidence)];
            ++apps[samples[i].app];
            if (samples[i].language) languages.insert(*samples[i].language);
        }
        lines << QStringLiteral("  %1: %2/%3  ").arg(person).arg(list.size()).arg(callsOf[person].size()) +
                     benchCounts(evidence, QLatin1Char(',')) + QStringLiteral("  ") + benchCounts(apps, QLatin1Char(',')) +
                     QStringLiteral("  lang=") + QStringList(languages.begin(), languages.end()).join(QLatin1Char(','));
    }

    // The pairs are the biggest thing the report holds: keep only what the
    // last section needs once their lines are written.
    lines << QString() << QStringLiteral("1. COSINE DISTRIBUTIONS");
    std::optional<float> sameMedian, diffMedian, diff95;
    {
        Pairs all = pairs(samples);
        for (auto* list : {&all.sameCross, &all.diffCross, &all.sameWithin, &all.diffWithin}) sortAscending(*list);
        lines << benchDistributionOfSorted(QStringLiteral("cross-call same person"), all.sameCross)
              << benchDistributionOfSorted(QStringLiteral("cross-call different"), all.diffCross)
              << benchDistributionOfSorted(QStringLiteral("within-call same person"), all.sameWithin)
              << benchDistributionOfSorted(QStringLiteral("within-call different"), all.diffWithin);
        const float cut = VoicePrints::cosineForUnitDistance(notes.mergeDistance);
        lines << QString::asprintf("merge cut %.2f Euclidean = cosine %.3f: ", double(notes.mergeDistance), double(cut)) +
                     QStringLiteral("same-person cross-call above it ") + benchAbove(all.sameCross, cut) +
                     QStringLiteral(", different-person cross-call above it ") + benchAbove(all.diffCross, cut);
        sameMedian = percentileOfSorted(all.sameCross, 0.5);
        diffMedian = percentileOfSorted(all.diffCross, 0.5);
        diff95 = percentileOfSorted(all.diffCross, 0.95);
    }
    lines << QStringLiteral("per-person cross-call same-person median (people with >= 2 calls):");
    for (const QString& person : multiCall) {
        std::vector<Sample> own;
        for (size_t i : people[person]) own.push_back(samples[i]);
        std::vector<float> same = pairs(own).sameCross;
        sortAscending(same);
        lines << QStringLiteral("  %1: n=%2 p50 ").arg(person).arg(same.size()) +
                     benchFmt(percentileOfSorted(same, 0.5)) + QStringLiteral(" min ") +
                     benchFmt(percentileOfSorted(same, 0));
    }

    lines << QString() << QStringLiteral("2. LEAVE-ONE-CALL-OUT IDENTIFICATION");
    int withPerson = 0;
    for (const Sample& sample : samples) withPerson += callsOf[sample.person].size() >= 2 ? 1 : 0;
    lines << QStringLiteral("queries %1: %2 with the person in the gallery, %3 open-set (person seen in no other call: "
                            "the right answer is to abstain)")
                 .arg(samples.size())
                 .arg(withPerson)
                 .arg(int(samples.size()) - withPerson);
    std::map<Scorer, std::vector<Rates>> grid;
    std::vector<Outcome> galleryOutcomes;
    for (Scorer scorer : allScorers) {
        const QString name = rawValue(scorer);
        const std::vector<Outcome> outcomes = leaveOneCallOut(samples, scorer);
        if (scorer == Scorer::maxCosine) galleryOutcomes = outcomes;
        std::vector<const Outcome*> all;
        std::map<QString, std::vector<const Outcome*>> byApp;
        for (const Outcome& outcome : outcomes) {
            all.push_back(&outcome);
            byApp[outcome.app].push_back(&outcome);
        }
        lines << QString() << QStringLiteral("scorer ") + name + QStringLiteral(": ") + benchClosedSet(all);
        lines << QStringLiteral("  thr    correct   falseAcc  abstain  | top%1-hit  top%1-FA").arg(shownAlternatives);
        for (const float threshold : thresholds) {
            const Rates r = rates(outcomes, threshold);
            grid[scorer].push_back(r);
            lines << QString::asprintf("  %.3f  ", double(threshold)) + benchPct(r.rate(r.correct)) + QStringLiteral("  ") +
                         benchPct(r.rate(r.falseAccepts)) + QStringLiteral("  ") + benchPct(r.rate(r.abstains)) +
                         QStringLiteral("  |  ") + benchPct(r.rate(r.altHits)) + QStringLiteral("  ") +
                         benchPct(r.rate(r.altFalseAccepts)) +
                         QStringLiteral("   (%1/%2/%3 of %4)").arg(r.correct).arg(r.falseAccepts).arg(r.abstains).arg(r.n);
        }
        for (const auto& [app, list] : byApp) {
            if (list.size() < 5) continue;
            std::vector<Outcome> own;
            for (const Outcome* outcome : list) own.push_back(*outcome);
            QStringList parts;
            for (const float threshold : {0.6f, 0.7f, 0.8f}) {
                const Rates r = rates(own, threshold);
                parts << QString::asprintf("@%.2f ", double(threshold)) + QStringLiteral("acc ") + benchPct(r.rate(r.correct)) +
                             QStringLiteral(" FA ") + benchPct(r.rate(r.falseAccepts));
            }
            lines << QStringLiteral("  per app %1: n=%2 ").arg(app).arg(list.size()) + benchClosedSet(list) +
                         QStringLiteral("  ") + parts.join(QStringLiteral("  "));
        }
    }

    lines << QString()
          << QStringLiteral("3. RECOMMENDATION (bars: confident top-1 FA <= ") + benchPct(0.01) +
                 QStringLiteral(", alternatives top-%1 miss-while-shown <= ").arg(shownAlternatives) + benchPct(0.05) +
                 QLatin1Char(')');
    for (Scorer scorer : allScorers) {
        const Recommendation r = recommend(grid[scorer]);
        lines << QStringLiteral("  ") + rawValue(scorer) + QStringLiteral(": propose-confident >= ") + benchDescribe(r.confident);
        lines << QStringLiteral("  ") + rawValue(scorer) + QStringLiteral(": propose-with-alternatives >= ") +
                     benchDescribe(r.alternatives);
    }
    // The gallery scores a person by the best of their samples, as max-cosine does.
    auto within = [](const Rates& r, bool meets) {
        if (r.n == 0) return QStringLiteral("no queries");
        return meets ? QStringLiteral("within its bar") : QStringLiteral("OUTSIDE its bar");
    };
    const Rates candidate = rates(galleryOutcomes, VoiceMemory::candidateScore);
    const Rates confident = rates(galleryOutcomes, VoiceMemory::confidentScore);
    lines << QStringLiteral("  in use, candidate ") + benchDescribe(candidate) + QStringLiteral(": ") +
                 within(candidate, meetsAlternativesBar(candidate));
    lines << QStringLiteral("  in use, confident ") + benchDescribe(confident) + QStringLiteral(": ") +
                 within(confident, meetsConfidentBar(confident));
    const int maxK = std::min(std::max(mostCalls - 1, 1), 6);
    for (Scorer scorer : allScorers) {
        const std::vector<CurvePoint> curve = samplesCurve(samples, maxK, 20, 20261001, scorer);
        QStringList points;
        for (const CurvePoint& point : curve) {
            points << QStringLiteral("k=%1 ").arg(point.k) + benchPct(point.accuracy) +
                          QStringLiteral(" (n=%1)").arg(point.queries);
        }
        const std::optional<int> stable = stabilizesAt(curve, 0.02);
        lines << QStringLiteral("  samples-per-person curve (") + rawValue(scorer) +
                     QStringLiteral(", closed-set, 20 seeded draws): ") + points.join(QStringLiteral("  ")) +
                     QStringLiteral("  -> stabilizes at k=") + (stable ? QString::number(*stable) : QStringLiteral("?"));
    }

    lines << QString() << QStringLiteral("4. MODEL");
    lines << QStringLiteral("  dims %1; reference diarizer (diarizes in chunks, scores by cosine): "
                            "same voice clean ~0.96, degraded 0.65-0.70, different 0.50-0.53, "
                            "suggests >= 0.65 confirm-first.")
                 .arg(notes.dims);
    lines << QStringLiteral("  ours: cross-call same p50 ") + benchFmt(sameMedian) + QStringLiteral(", different p50 ") +
                 benchFmt(diffMedian) + QStringLiteral(" p95 ") + benchFmt(diff95);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace VoiceBench
