#pragma once

#include "ChannelFile.h"
#include "Pcm16.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// A channel as the echo canceller reads it, a range at a time. Channels come
// as floats, as 16-bit samples (Pcm16) or as a ChannelFile; the arithmetic is
// float either way, on 16-bit samples widened a range at a time, so all give
// what the floats of the same samples give.
class EchoChannel {
public:
    virtual ~EchoChannel() = default;
    virtual size_t size() const = 0;
    // `n` samples from `from` (both within the channel): the channel's own
    // floats where it holds floats, else widened into `staged`.
    virtual const float* floats(size_t from, size_t n, std::vector<float>& staged) const = 0;

    double energy(size_t first, size_t n) const;
    // `count` samples from `first` on (which may lie before the start) into
    // `out`, zero outside [0, limit).
    void shifted(long long first, size_t count, long long limit, std::vector<float>& out, std::vector<float>& staged) const;
    // Whether any sample is louder than -60 dBFS.
    bool audible() const;
};

// A channel in memory.
template <class Sample>
class EchoSamples final : public EchoChannel {
public:
    explicit EchoSamples(const std::vector<Sample>& samples) : m_samples(samples) {}
    size_t size() const override { return m_samples.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const override {
        const Sample* p = m_samples.data() + from;
        if constexpr (std::is_same_v<Sample, float>) {
            return p;
        } else {
            staged.resize(n);
            for (size_t i = 0; i < n; ++i) staged[i] = Pcm16::toFloat(p[i]);
            return staged.data();
        }
    }

private:
    const std::vector<Sample>& m_samples;
};

// A channel on disk.
class EchoFileChannel final : public EchoChannel {
public:
    explicit EchoFileChannel(const ChannelFile& file) : m_file(file) {}
    size_t size() const override { return m_file.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const override;

private:
    const ChannelFile& m_file;
};

// Where a pass of the filter puts what it leaves, in order.
class EchoSink {
public:
    virtual ~EchoSink() = default;
    virtual void reserve(size_t n) = 0;
    virtual void put(const float* p, size_t n) = 0;
};

// A pass's output that nobody reads.
class EchoDiscard final : public EchoSink {
public:
    void reserve(size_t) override {}
    void put(const float*, size_t) override {}
};

// The cleaned channel as it is made: appended by the filter, then read back
// and rewritten in place by the residual stage.
class EchoOutput : public EchoChannel, public EchoSink {
public:
    virtual void store(size_t from, const float* p, size_t n) = 0;
};

// The same in memory, rounded to the sample type.
template <class Sample>
class EchoSamplesOut final : public EchoOutput {
public:
    std::vector<Sample> samples;
    void reserve(size_t n) override { samples.reserve(n); }
    size_t size() const override { return samples.size(); }
    void put(const float* p, size_t n) override {
        for (size_t i = 0; i < n; ++i) samples.push_back(sample(p[i]));
    }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const override {
        return EchoSamples<Sample>(samples).floats(from, n, staged);
    }
    void store(size_t from, const float* p, size_t n) override {
        for (size_t i = 0; i < n; ++i) samples[from + i] = sample(p[i]);
    }

private:
    static Sample sample(float value) {
        if constexpr (std::is_same_v<Sample, float>) return value;
        else return Pcm16::fromFloat(value);
    }
};

// The same on disk.
class EchoFileOut final : public EchoOutput {
public:
    ChannelFile file;
    void reserve(size_t) override {}
    size_t size() const override { return file.size(); }
    void put(const float* p, size_t n) override;
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const override;
    void store(size_t from, const float* p, size_t n) override;

private:
    std::vector<int16_t> m_narrow;
};
