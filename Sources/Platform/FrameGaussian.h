#pragma once

#include "VoiceFeatures.h"

#include <array>

// The voiced frames of one speaker as one full-covariance Gaussian over the
// first cepstra and the pitch, kept as sums so that clusters pool exactly.
// Whether two clusters are one voice is judged on their frames rather than
// on mean vectors: a mean over a few sentences moves with what was said,
// while the spread of the frames around it is the voice's own.
class FrameGaussian {
public:
    // c1 ... c12: the higher cepstra follow what is said more than who says it.
    static constexpr int kCepstra = 12;
    static constexpr int kDims = kCepstra + 1;  // and the pitch, in semitones
    // Fewer voiced frames than this say too little about a covariance.
    static constexpr double kLeastFrames = 200;

    // A voiced frame counts; an unvoiced one is passed over.
    void add(const VoiceFeatures::Frame& frame);
    FrameGaussian& operator+=(const FrameGaussian& other);
    FrameGaussian& operator-=(const FrameGaussian& other);
    double count() const { return m_count; }
    // Of the maximum-likelihood covariance; NaN when it is not positive definite.
    double logDeterminant() const;
    // The log-likelihood of the frames that `frames` sums up under this
    // Gaussian, less the constant term; NaN without a proper covariance.
    double logLikelihood(const FrameGaussian& frames) const;

    // How much better two Gaussians describe the pooled frames than one: the
    // log-likelihood gain in units of the Bayesian information criterion's
    // penalty for the second Gaussian's parameters. Below 1 the criterion
    // reads one voice; frames follow each other closely in time, so the
    // cut a caller uses is measured (tools/diarizer-calibration). NaN when
    // either side has fewer than the least frames or no proper covariance.
    static double splitGain(const FrameGaussian& a, const FrameGaussian& b);

private:
    static constexpr int kProducts = kDims * (kDims + 1) / 2;
    using Matrix = std::array<double, kDims * kDims>;
    // The covariance's lower Cholesky factor and its log-determinant; false
    // when it is not positive definite.
    bool factor(Matrix& lower, double& logDet) const;
    double m_count = 0;
    std::array<double, kDims> m_sum{};
    std::array<double, kProducts> m_products{};  // the lower triangle, row by row
};
