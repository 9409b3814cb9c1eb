#pragma once

#include <QString>

#include <utility>
#include <vector>

// Audio files for tests, made by the real ffmpeg (and espeak-ng or festival for speech).
// The container follows the file's extension (.wav, .caf, .m4a, .flac, ...).
// Every maker returns the path it wrote and throws ToolRun::Error, naming the
// command and quoting ffmpeg's complaint, when the tool fails.
namespace AudioFixtures {

struct Format {
    int sampleRate = 48000;
    int channels = 1;
    QString codec;  // empty: the container's default
};

// A sine of `amplitude` (full scale 1.0) on every channel.
QString sine(const QString& path, double frequency, double amplitude, double seconds, const Format& format = {});
QString silence(const QString& path, double seconds, const Format& format = {});
// A two-channel file: the first source on the left, the second on the right
// (each mixed down to mono first). It is as long as the shorter source.
QString twoChannel(const QString& path, const QString& leftSource, const QString& rightSource,
                   const QString& codec = {});
// A voice of festival's rather than espeak-ng's: this prefix and the voice's
// name ("festival:kal_diphone"). pocketsphinx hears festival's voices far better.
inline constexpr QLatin1StringView kFestival("festival:");
// A voice of flite's, a third family of voices: "flite:slt".
inline constexpr QLatin1StringView kFlite("flite:");

// `text` spoken by `voice` (espeak-ng's as espeakLine takes it, or festival's
// with kFestival, or flite's with kFlite), converted to `format`.
QString speech(const QString& path, const QString& text, const Format& format = {},
               const QString& voice = QStringLiteral("en-us"));
// Lines spoken by one festival voice ("kal_diphone") in a single run, the
// voice loaded once: each (text, file) to its file as festival writes it.
void festivalLines(const QString& voice, const std::vector<std::pair<QString, QString>>& lines);
// `text` spoken by espeak-ng into the WAV file `path`; the voice may end in
// "@" and a pitch from 0 to 99 ("en-us+Mike@45").
void espeakLine(const QString& voice, const QString& text, const QString& path);
// `text` spoken by one of flite's voices ("slt") into the WAV file `path`.
void fliteLine(const QString& voice, const QString& text, const QString& path);

// A file decoded by ffmpeg to interleaved float samples, for checking fixtures
// and what the code under test wrote.
struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    qsizetype frames() const { return channels > 0 ? qsizetype(samples.size()) / channels : 0; }
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
    double rms(int channel) const;
    float peak(int channel) const;
    // Sign changes on one channel: about twice the frequency per second for a sine.
    qsizetype zeroCrossings(int channel) const;
};
Decoded decode(const QString& path);

// The duration the container declares, as ffprobe reports it.
double containerSeconds(const QString& path);

}  // namespace AudioFixtures
