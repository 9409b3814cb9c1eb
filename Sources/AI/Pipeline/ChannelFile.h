#pragma once

#include "VoiceFeatures.h"

#include <QString>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

// One channel of a call run on disk at 16 bits (Pcm16), so a long call costs
// the stages a block at a time instead of the whole channel in memory. The
// file has no name: it is gone when the object goes, and when the process dies.
class ChannelFile {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // A read after the stop given to stopReadsOn was asked for.
    class Stopped : public Error {
    public:
        using Error::Error;
    };

    // The file is made in `folder` at the first write, which throws Error
    // when the folder cannot hold it.
    ChannelFile();
    explicit ChannelFile(const QString& folder);
    ~ChannelFile();
    ChannelFile(ChannelFile&& other) noexcept;
    ChannelFile& operator=(ChannelFile&& other) noexcept;
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;

    // Where a call run keeps its channels: the program's cache.
    static QString runFolder();

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // At the end; floats are rounded to 16 bits as Pcm16 rounds them.
    void append(std::span<const float> samples);
    void append(std::span<const int16_t> samples);
    // Over samples already there, from `at`.
    void overwrite(size_t at, std::span<const int16_t> samples);

    // `count` samples from `from` (both within the channel) into `out`, widened.
    void read(size_t from, size_t count, std::vector<float>& out) const;
    void read(size_t from, size_t count, std::vector<int16_t>& out) const;
    // The whole channel at once; the road itself reads it in blocks.
    std::vector<float> widened() const;
    // Widened parts on demand, for a stage that reads the channel a part at a
    // time; the file must outlive the reader.
    VoiceFeatures::SampleReader reader() const;
    // Every later read throws Stopped once `stop` is asked for, so a stage
    // reading the channel a block at a time ends at its next block.
    void stopReadsOn(std::stop_token stop) { m_stop = std::move(stop); }

private:
    void open();
    void writeAt(size_t at, std::span<const int16_t> samples);
    int m_fd = -1;
    size_t m_size = 0;
    QString m_folder;
    std::stop_token m_stop;
};
