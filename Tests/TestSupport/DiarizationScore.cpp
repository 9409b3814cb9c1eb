#include "DiarizationScore.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>

namespace DiarizationScore {

namespace {

constexpr double kScoreStep = 0.01;

QStringList scoreSpeakers(const std::vector<Span>& spans) {
    QStringList names;
    for (const Span& span : spans)
        if (!names.contains(span.speaker)) names << span.speaker;
    return names;
}

}  // namespace

Score score(const std::vector<Span>& reference, const std::vector<Span>& hypothesis, double collar) {
    double end = 0;
    for (const Span& span : reference) end = std::max(end, span.end);
    for (const Span& span : hypothesis) end = std::max(end, span.end);
    const size_t ticks = size_t(std::ceil(end / kScoreStep)) + 1;
    const QStringList refNames = scoreSpeakers(reference), hypNames = scoreSpeakers(hypothesis);
    // Per tick: which speakers talk, as bit sets.
    std::vector<unsigned> refAt(ticks, 0), hypAt(ticks, 0);
    std::vector<bool> scored(ticks, true);
    const auto mark = [&](const std::vector<Span>& spans, const QStringList& names, std::vector<unsigned>& at) {
        for (const Span& span : spans)
            for (size_t t = size_t(std::ceil(span.start / kScoreStep)); t < ticks && t * kScoreStep < span.end; ++t)
                at[t] |= 1u << names.indexOf(span.speaker);
    };
    mark(reference, refNames, refAt);
    mark(hypothesis, hypNames, hypAt);
    for (const Span& span : reference)
        for (double edge : {span.start, span.end})
            for (size_t t = size_t(std::max(0.0, std::ceil((edge - collar) / kScoreStep)));
                 t < ticks && t * kScoreStep < edge + collar; ++t)
                scored[t] = false;

    // Overlap of every pair, then the mapping with the most shared time.
    std::vector<std::vector<double>> overlap(size_t(refNames.size()), std::vector<double>(size_t(hypNames.size()), 0));
    for (size_t t = 0; t < ticks; ++t) {
        if (!scored[t]) continue;
        for (int r = 0; r < refNames.size(); ++r)
            for (int h = 0; h < hypNames.size(); ++h)
                if ((refAt[t] >> r & 1u) && (hypAt[t] >> h & 1u)) overlap[size_t(r)][size_t(h)] += kScoreStep;
    }
    std::vector<int> order(size_t(std::max(refNames.size(), hypNames.size())));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> best = order;  // hypothesis index of position r (mapped to reference r)
    double bestShared = -1;
    do {
        double shared = 0;
        for (int r = 0; r < refNames.size(); ++r)
            if (order[size_t(r)] < hypNames.size()) shared += overlap[size_t(r)][size_t(order[size_t(r)])];
        if (shared > bestShared) {
            bestShared = shared;
            best = order;
        }
    } while (std::next_permutation(order.begin(), order.end()));

    Score result;
    for (size_t t = 0; t < ticks; ++t) {
        if (!scored[t]) continue;
        const int nRef = std::popcount(refAt[t]), nHyp = std::popcount(hypAt[t]);
        int correct = 0;
        for (int r = 0; r < refNames.size(); ++r)
            if ((refAt[t] >> r & 1u) && best[size_t(r)] < hypNames.size() && (hypAt[t] >> best[size_t(r)] & 1u)) ++correct;
        result.reference += nRef * kScoreStep;
        result.missed += std::max(0, nRef - nHyp) * kScoreStep;
        result.falseAlarm += std::max(0, nHyp - nRef) * kScoreStep;
        result.confused += (std::min(nRef, nHyp) - correct) * kScoreStep;
    }
    return result;
}

}  // namespace DiarizationScore
