#include "VoiceClassStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A class's own spread never reads below this share of the background's:
// a few frames of one sound can have next to none.
constexpr double kLeastSpread = 0.05;

}  // namespace

std::array<double, VoiceClassStats::kDims> VoiceClassStats::point(const VoiceFeatures::Frame& frame, Band band) {
    std::array<double, kDims> x{};
    for (int c = 0; c < kCepstra; ++c)
        x[size_t(c)] = band == Band::whole ? frame.cepstra[size_t(c)] : frame.telephoneCepstra[size_t(c)];
    x[kCepstra] = 12.0 * std::log2(double(frame.pitchHz) / 100.0);
    return x;
}

void VoiceClassStats::shares(const std::array<double, kDims>& x, std::array<double, kClasses>& out, Band band) {
    const Background& model = background(band);
    // The background's normalising terms, once per band.
    static const std::array<std::array<double, kClasses>, 2> offsets = [] {
        std::array<std::array<double, kClasses>, 2> o{};
        for (const Band b : {Band::whole, Band::telephone}) {
            const Background& m = background(b);
            for (int k = 0; k < kClasses; ++k) {
                double logDet = 0;
                for (int d = 0; d < kDims; ++d) logDet += std::log(double(m.variance[size_t(k)][size_t(d)]));
                o[size_t(b)][size_t(k)] = std::log(double(m.weight[size_t(k)])) - 0.5 * logDet;
            }
        }
        return o;
    }();
    double most = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < kClasses; ++k) {
        double sum = 0;
        for (int d = 0; d < kDims; ++d) {
            const double e = x[size_t(d)] - model.mean[size_t(k)][size_t(d)];
            sum += e * e / model.variance[size_t(k)][size_t(d)];
        }
        out[size_t(k)] = offsets[size_t(band)][size_t(k)] - 0.5 * sum;
        most = std::max(most, out[size_t(k)]);
    }
    double total = 0;
    for (double& v : out) total += v = std::exp(v - most);
    for (double& v : out) v /= total;
}

void VoiceClassStats::Counts::add(const std::array<double, kDims>& x, Band band) {
    std::array<double, kClasses> share{};
    shares(x, share, band);
    for (int k = 0; k < kClasses; ++k) {
        const double p = share[size_t(k)];
        if (p < 1e-6) continue;
        count[size_t(k)] += p;
        for (int d = 0; d < kDims; ++d) {
            sum[size_t(k * kDims + d)] += p * x[size_t(d)];
            squares[size_t(k * kDims + d)] += p * x[size_t(d)] * x[size_t(d)];
        }
    }
}

VoiceClassStats::Counts& VoiceClassStats::Counts::operator+=(const Counts& other) {
    for (size_t i = 0; i < count.size(); ++i) count[i] += other.count[i];
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += other.sum[i];
    for (size_t i = 0; i < squares.size(); ++i) squares[i] += other.squares[i];
    return *this;
}

void VoiceClassStats::add(const VoiceFeatures::Frame& frame) {
    if (!(frame.pitchHz > 0)) return;
    m_whole.add(point(frame, Band::whole), Band::whole);
    m_telephone.add(point(frame, Band::telephone), Band::telephone);
}

std::vector<size_t> VoiceClassStats::stretchFrames(const std::vector<VoiceFeatures::Frame>& frames, size_t first,
                                                   size_t last) {
    last = std::min(last, frames.size());
    std::vector<float> levels;
    for (size_t f = first; f < last; ++f)
        if (frames[f].pitchHz > 0) levels.push_back(frames[f].levelDB);
    if (levels.empty()) return {};
    // The loud ones: the level a twentieth of the voiced frames reach.
    const auto loud = levels.begin() + std::ptrdiff_t(levels.size() * 19 / 20);
    std::nth_element(levels.begin(), loud, levels.end());
    const float gate = *loud - kLevelRange;
    std::vector<size_t> kept;
    for (size_t f = first; f < last; ++f)
        if (frames[f].pitchHz > 0 && frames[f].levelDB >= gate) kept.push_back(f);
    return kept;
}

void VoiceClassStats::addStretch(const std::vector<VoiceFeatures::Frame>& frames, size_t first, size_t last) {
    for (const size_t f : stretchFrames(frames, first, last)) add(frames[f]);
}

VoiceClassStats& VoiceClassStats::operator+=(const VoiceClassStats& other) {
    m_whole += other.m_whole;
    m_telephone += other.m_telephone;
    return *this;
}

double VoiceClassStats::count() const {
    double total = 0;
    for (double n : m_whole.count) total += n;
    return total;
}

std::vector<float> VoiceClassStats::print(Band band) const {
    const double total = count();
    if (!(total > 0)) return {};
    const Background& model = background(band);
    const Counts& counts = band == Band::whole ? m_whole : m_telephone;
    // The offset over all classes, in each class's own spreads.
    std::array<double, kDims> overall{};
    for (int k = 0; k < kClasses; ++k)
        for (int d = 0; d < kDims; ++d) {
            const size_t i = size_t(k * kDims + d);
            overall[size_t(d)] += (counts.sum[i] - counts.count[size_t(k)] * model.mean[size_t(k)][size_t(d)]) /
                                  std::sqrt(double(model.variance[size_t(k)][size_t(d)]));
        }
    for (double& x : overall) x /= total;
    std::array<double, kDims> weighed{};
    for (int k = 0; k < kClasses; ++k) {
        const double n = counts.count[size_t(k)];
        for (int d = 0; d < kDims; ++d) {
            const size_t i = size_t(k * kDims + d);
            const double own = n > 0 ? (counts.sum[i] / n - model.mean[size_t(k)][size_t(d)]) /
                                           std::sqrt(double(model.variance[size_t(k)][size_t(d)]))
                                     : 0.0;
            const double shift = (n * own + kRelevance * overall[size_t(d)]) / (n + kRelevance);
            weighed[size_t(d)] += double(model.weight[size_t(k)]) * shift;
        }
    }
    std::vector<float> out(weighed.begin(), weighed.end());
    out.push_back(kAnchor);
    return out;
}

double VoiceClassStats::distance(const VoiceClassStats& a, const VoiceClassStats& b, Band band) {
    const Background& model = background(band);
    const Counts& ca = band == Band::whole ? a.m_whole : a.m_telephone;
    const Counts& cb = band == Band::whole ? b.m_whole : b.m_telephone;
    double sum = 0, weights = 0;
    for (int k = 0; k < kClasses; ++k) {
        const double na = ca.count[size_t(k)], nb = cb.count[size_t(k)];
        if (na < 2 || nb < 2) continue;
        const double both = na * nb / (na + nb);
        double apart = 0;
        for (int d = 0; d < kDims; ++d) {
            const size_t i = size_t(k * kDims + d);
            const double ma = ca.sum[i] / na, mb = cb.sum[i] / nb;
            const double va = std::max(0.0, ca.squares[i] / na - ma * ma);
            const double vb = std::max(0.0, cb.squares[i] / nb - mb * mb);
            const double spread = std::max(kLeastSpread * double(model.variance[size_t(k)][size_t(d)]), (na * va + nb * vb) / (na + nb));
            apart += (ma - mb) * (ma - mb) / spread;
        }
        sum += both * apart;
        weights += both;
    }
    return weights > 0 ? sum / weights : std::numeric_limits<double>::quiet_NaN();
}
