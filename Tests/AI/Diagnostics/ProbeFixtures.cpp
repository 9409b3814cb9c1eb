#include "ProbeFixtures.h"

#include "AudioFixtures.h"
#include "GeneratedCall.h"
#include "ToolRun.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ProbeFixtures {

namespace {

QString writeInterleaved(const QString& path, const std::vector<float>& interleaved, int channels) {
    QFile raw(path + QStringLiteral(".f32"));
    if (!raw.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + raw.fileName().toStdString());
    raw.write(reinterpret_cast<const char*>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
    raw.close();
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("f32le"),
                          QStringLiteral("-ar"), QString::number(kRate), QStringLiteral("-ac"),
                          QString::number(channels), QStringLiteral("-i"), raw.fileName()};
    if (path.endsWith(QStringLiteral(".wav"))) arguments << QStringLiteral("-c:a") << QStringLiteral("pcm_f32le");
    arguments << path;
    ToolRun::fixture(QStringLiteral("ffmpeg"), arguments, {path});
    raw.remove();
    return path;
}

}  // namespace

std::vector<float> speech(const QString& text, const QString& voice) {
    QTemporaryDir dir;
    const QString path = AudioFixtures::speech(dir.filePath(QStringLiteral("said.wav")), text, {kRate, 1, {}}, voice);
    return AudioFixtures::channelSamples(path, 0, kRate);
}

std::vector<float> silence(long count) { return std::vector<float>(size_t(std::max(0L, count)), 0.0f); }

std::vector<float> sine(long count, double frequency, double amplitude) {
    std::vector<float> out(size_t(std::max(0L, count)));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate));
    return out;
}

std::vector<float> shifted(const std::vector<float>& samples, long lag, double gainDB, long length) {
    std::vector<float> out(size_t(std::max(0L, length)), 0.0f);
    const double gain = std::pow(10.0, gainDB / 20.0);
    for (long i = 0; i < length; ++i) {
        const long from = i - lag;
        if (from >= 0 && from < long(samples.size())) out[size_t(i)] = float(samples[size_t(from)] * gain);
    }
    return out;
}

std::vector<float> mixed(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(std::max(a.size(), b.size()), 0.0f);
    for (size_t i = 0; i < a.size(); ++i) out[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i) out[i] += b[i];
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QString writeCall(const QString& path, const std::vector<float>& mic, const std::vector<float>& sys) {
    const size_t frames = std::max(mic.size(), sys.size());
    std::vector<float> interleaved(frames * 2, 0.0f);
    for (size_t i = 0; i < mic.size(); ++i) interleaved[2 * i] = mic[i];
    for (size_t i = 0; i < sys.size(); ++i) interleaved[2 * i + 1] = sys[i];
    return writeInterleaved(path, interleaved, 2);
}

QString writeMono(const QString& path, const std::vector<float>& samples) {
    return writeInterleaved(path, samples, 1);
}

}  // namespace ProbeFixtures
