#pragma once

#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

// The discrete Fourier transform of a power-of-two length, in place, by
// radix-2 butterflies over a table made once. The inverse is unscaled. In
// the header so that it is compiled, and optimised, with the signal code
// that calls it per frame.
template <typename T>
class RadixTwoTransform {
public:
    explicit RadixTwoTransform(size_t size) : m_size(size), m_twiddles(size / 2), m_reversed(size) {
        for (size_t k = 0; k < size / 2; ++k)
            m_twiddles[k] = std::polar(T(1), T(-2 * std::numbers::pi * double(k) / double(size)));
        size_t bits = 0;
        while ((size_t(1) << bits) < size) ++bits;
        for (size_t i = 0; i < size; ++i) {
            size_t r = 0;
            for (size_t b = 0; b < bits; ++b)
                if (i & (size_t(1) << b)) r |= size_t(1) << (bits - 1 - b);
            m_reversed[i] = r;
        }
    }

    size_t size() const { return m_size; }

    // `x` holds size() values.
    void forward(std::vector<std::complex<T>>& x) const { run(x, false); }
    void inverse(std::vector<std::complex<T>>& x) const { run(x, true); }

    // The product of two finite values, written out: std::complex's own
    // checks each for infinities through a library call, which is slow and
    // keeps loops over spectra from being vectorised.
    static std::complex<T> times(std::complex<T> a, std::complex<T> b) {
        return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
    }

private:
    void run(std::vector<std::complex<T>>& x, bool inverse) const {
        for (size_t i = 0; i < m_size; ++i)
            if (i < m_reversed[i]) std::swap(x[i], x[m_reversed[i]]);
        for (size_t span = 2; span <= m_size; span *= 2) {
            const size_t half = span / 2, step = m_size / span;
            for (size_t start = 0; start < m_size; start += span)
                for (size_t k = 0; k < half; ++k) {
                    const std::complex<T> w = inverse ? std::conj(m_twiddles[k * step]) : m_twiddles[k * step];
                    const std::complex<T> t = times(w, x[start + k + half]);
                    x[start + k + half] = x[start + k] - t;
                    x[start + k] += t;
                }
        }
    }

    size_t m_size;
    std::vector<std::complex<T>> m_twiddles;
    std::vector<size_t> m_reversed;
};
