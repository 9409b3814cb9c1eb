#include "EchoChannel.h"

#include "EchoKernels.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace {

// The reach of one look for a sound in a channel.
constexpr size_t kAudibleStep = 16000;

}  // namespace

double EchoChannel::energy(size_t first, size_t n) const {
    std::vector<float> staged;
    double total = 0;
    for (size_t from = 0; from < n; from += EchoKernels::chunk) {
        const size_t count = std::min(EchoKernels::chunk, n - from);
        const float* p = floats(first + from, count, staged);
        total += double(EchoKernels::dot(p, p, count));
    }
    return total;
}

void EchoChannel::shifted(long long first, size_t count, long long limit, std::vector<float>& out,
                          std::vector<float>& staged) const {
    out.assign(count, 0.0f);
    const long long from = std::max(first, 0LL);
    const long long to = std::min(first + (long long)count, limit);
    if (from >= to) return;
    const float* p = floats(size_t(from), size_t(to - from), staged);
    std::copy(p, p + (to - from), out.begin() + std::ptrdiff_t(from - first));
}

bool EchoChannel::audible() const {
    std::vector<float> staged;
    for (size_t from = 0; from < size(); from += kAudibleStep) {
        const size_t count = std::min(kAudibleStep, size() - from);
        const float* p = floats(from, count, staged);
        if (std::any_of(p, p + count, [](float x) { return std::fabs(x) > 0.001f; })) return true;
    }
    return false;
}

const float* EchoFileChannel::floats(size_t from, size_t n, std::vector<float>& staged) const {
    m_file.read(from, n, staged);
    return staged.data();
}

void EchoFileOut::put(const float* p, size_t n) { file.append(std::span<const float>(p, n)); }

const float* EchoFileOut::floats(size_t from, size_t n, std::vector<float>& staged) const {
    file.read(from, n, staged);
    return staged.data();
}

void EchoFileOut::store(size_t from, const float* p, size_t n) {
    m_narrow.resize(n);
    std::transform(p, p + n, m_narrow.begin(), Pcm16::fromFloat);
    file.overwrite(from, m_narrow);
}
