#include "FrameGaussian.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void FrameGaussian::add(const VoiceFeatures::Frame& frame) {
    if (!(frame.pitchHz > 0)) return;
    std::array<double, kDims> x{};
    for (int c = 0; c < kCepstra; ++c) x[size_t(c)] = frame.cepstra[size_t(c)];
    x[kCepstra] = 12.0 * std::log2(double(frame.pitchHz));
    m_count += 1;
    size_t k = 0;
    for (int i = 0; i < kDims; ++i) {
        m_sum[size_t(i)] += x[size_t(i)];
        for (int j = 0; j <= i; ++j) m_products[k++] += x[size_t(i)] * x[size_t(j)];
    }
}

FrameGaussian& FrameGaussian::operator+=(const FrameGaussian& other) {
    m_count += other.m_count;
    for (size_t i = 0; i < m_sum.size(); ++i) m_sum[i] += other.m_sum[i];
    for (size_t i = 0; i < m_products.size(); ++i) m_products[i] += other.m_products[i];
    return *this;
}

FrameGaussian& FrameGaussian::operator-=(const FrameGaussian& other) {
    m_count -= other.m_count;
    for (size_t i = 0; i < m_sum.size(); ++i) m_sum[i] -= other.m_sum[i];
    for (size_t i = 0; i < m_products.size(); ++i) m_products[i] -= other.m_products[i];
    return *this;
}

bool FrameGaussian::factor(Matrix& a, double& logDet) const {
    if (!(m_count > kDims)) return false;
    size_t k = 0;
    for (int i = 0; i < kDims; ++i)
        for (int j = 0; j <= i; ++j, ++k)
            a[size_t(i * kDims + j)] = m_products[k] / m_count - (m_sum[size_t(i)] / m_count) * (m_sum[size_t(j)] / m_count);
    logDet = 0;
    for (int j = 0; j < kDims; ++j) {
        double d = a[size_t(j * kDims + j)];
        for (int m = 0; m < j; ++m) d -= a[size_t(j * kDims + m)] * a[size_t(j * kDims + m)];
        if (!(d > 0) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        a[size_t(j * kDims + j)] = l;
        logDet += 2 * std::log(l);
        for (int i = j + 1; i < kDims; ++i) {
            double t = a[size_t(i * kDims + j)];
            for (int m = 0; m < j; ++m) t -= a[size_t(i * kDims + m)] * a[size_t(j * kDims + m)];
            a[size_t(i * kDims + j)] = t / l;
        }
    }
    return true;
}

double FrameGaussian::logDeterminant() const {
    Matrix lower{};
    double logDet = 0;
    return factor(lower, logDet) ? logDet : kNoValue;
}

double FrameGaussian::logLikelihood(const FrameGaussian& frames) const {
    Matrix lower{};
    double logDet = 0;
    if (!factor(lower, logDet)) return kNoValue;
    if (!(frames.m_count > 0)) return 0;
    // The frames' scatter around this mean: products - mean sum' - sum mean' + n mean mean'.
    std::array<double, kDims> mean{};
    for (int i = 0; i < kDims; ++i) mean[size_t(i)] = m_sum[size_t(i)] / m_count;
    Matrix scatter{};
    size_t k = 0;
    for (int i = 0; i < kDims; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
            const double v = frames.m_products[k] - mean[size_t(i)] * frames.m_sum[size_t(j)] -
                             frames.m_sum[size_t(i)] * mean[size_t(j)] + frames.m_count * mean[size_t(i)] * mean[size_t(j)];
            scatter[size_t(i * kDims + j)] = v;
            scatter[size_t(j * kDims + i)] = v;
        }
    // trace(inverse covariance x scatter) = sum of |L^-1 s_j|^2 terms: solve L Y = scatter, then L' Z = Y.
    double trace = 0;
    for (int col = 0; col < kDims; ++col) {
        std::array<double, kDims> y{};
        for (int i = 0; i < kDims; ++i) {
            double t = scatter[size_t(i * kDims + col)];
            for (int m = 0; m < i; ++m) t -= lower[size_t(i * kDims + m)] * y[size_t(m)];
            y[size_t(i)] = t / lower[size_t(i * kDims + i)];
        }
        for (int i = kDims - 1; i >= 0; --i) {
            double t = y[size_t(i)];
            for (int m = i + 1; m < kDims; ++m) t -= lower[size_t(m * kDims + i)] * y[size_t(m)];
            y[size_t(i)] = t / lower[size_t(i * kDims + i)];
        }
        trace += y[size_t(col)];
    }
    return -0.5 * (trace + frames.m_count * logDet);
}

double FrameGaussian::splitGain(const FrameGaussian& a, const FrameGaussian& b) {
    if (!(a.m_count >= kLeastFrames) || !(b.m_count >= kLeastFrames)) return kNoValue;
    FrameGaussian both = a;
    both += b;
    const double gain = 0.5 * (both.m_count * both.logDeterminant() - a.m_count * a.logDeterminant() -
                               b.m_count * b.logDeterminant());
    constexpr double parameters = kDims + kDims * (kDims + 1) / 2.0;
    return gain / (0.5 * parameters * std::log(both.m_count));
}
