#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// One audio file decoded with ffmpeg's libraries into what the player sends
// to the sound server: 48 kHz stereo 16-bit PCM, from any position, sped up
// without a change of pitch. Not thread-safe; one decoder per worker.
class AudioFileDecoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = kChannels * 2;

    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens the file's first audio stream; throws Error when it has none,
    // cannot be read or is no MPEG-4 audio, CAF or WAV file (a playlist).
    explicit AudioFileDecoder(const QString& path);
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    // The file's length in seconds (0 when the container does not say).
    double duration() const;

    // Decoding starts again at `seconds` of the file, sample-exact, and plays
    // `tempo` times as fast.
    void start(double seconds, float tempo);

    // Appends the next PCM and returns true, or returns false at the end of
    // the file. Throws Error when decoding fails.
    bool read(QByteArray& pcm);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
