#pragma once

#include "PcmBuffer.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

// A channel file written with libsndfile. The container follows the file
// name's extension ("caf" or "wav"); samples are stored in the format's own
// sample type. The header is brought up to date about once a second of audio,
// so what was written stays readable even if the program dies mid-recording.
class SoundFileWriter {
public:
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<SoundFileWriter> create(const QString& path, const AudioFormat& format, QString* error);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    const AudioFormat& format() const { return m_format; }
    // Writes a buffer of exactly the file's format.
    bool write(const PcmBuffer& buffer, QString* error);
    // Writes interleaved float frames with the file's channel count.
    bool writeFloat(const float* frames, int64_t count, QString* error);

private:
    SoundFileWriter() = default;
    bool afterWrite(int64_t requested, int64_t written, QString* error);

    sf_private_tag* m_file = nullptr;
    AudioFormat m_format;
    int64_t m_sinceHeader = 0;
    std::vector<uint8_t> m_scratch;  // interleaving of planar buffers
};

struct SoundFileInfo {
    double sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;
    double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0; }
};

namespace SoundFile {
// libsndfile's sf_open with a descriptor that no child of this process
// inherits: its own open leaves the file to every program started while it
// is open (an ffmpeg, the sound settings), a recording for the whole call.
// `mode` is SFM_READ or SFM_WRITE (a new file, or one emptied). Null when
// it cannot be opened, with `error` set when given.
sf_private_tag* open(const QString& path, int mode, SF_INFO* info, QString* error = nullptr);
std::optional<SoundFileInfo> info(const QString& path);
// The whole file as interleaved floats.
std::optional<std::vector<float>> readFloat(const QString& path, SoundFileInfo* info = nullptr);
}  // namespace SoundFile
