#include "GeneratedCall.h"

#include "ToolRun.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstring>

namespace AudioFixtures {

namespace {

// Intermediate files are 32-bit float without dither, so every run gives the same samples.
QStringList callFloatFormat(int rate) {
    return {QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-e"),
            QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32")};
}

QString callNumber(double value) { return QString::number(value, 'f', 6); }

void callSox(const QStringList& arguments) {
    ToolRun::check(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-R")} + arguments, std::chrono::seconds(60));
}

double callSeconds(const QString& path) {
    return ToolRun::check(QStringLiteral("soxi"), {QStringLiteral("-D"), path}, std::chrono::seconds(30)).standardOutput.trimmed().toDouble();
}

// A track of `seconds` made of the given (file, start) pieces over silence.
QString callTrack(const QTemporaryDir& work, const QString& name, const std::vector<std::pair<QString, double>>& pieces,
                  double seconds, int rate) {
    const QString silence = work.filePath(name + QStringLiteral("-silence.wav"));
    callSox(QStringList{QStringLiteral("-n")} + callFloatFormat(rate) +
            QStringList{silence, QStringLiteral("trim"), QStringLiteral("0"), callNumber(seconds)});
    QStringList mix{QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), silence};
    int index = 0;
    for (const auto& [file, start] : pieces) {
        const QString padded = work.filePath(QStringLiteral("%1-%2.wav").arg(name).arg(index++));
        callSox({file, padded, QStringLiteral("pad"), callNumber(start)});
        mix << QStringLiteral("-v") << QStringLiteral("1") << padded;
    }
    if (pieces.empty()) return silence;
    const QString track = work.filePath(name + QStringLiteral(".wav"));
    callSox(mix + QStringList{track, QStringLiteral("trim"), QStringLiteral("0"), callNumber(seconds)});
    return track;
}

}  // namespace

GeneratedCall generatedCall(const QString& path, const CallRecipe& recipe) {
    QTemporaryDir work;
    if (!work.isValid()) throw ToolRun::Error(QStringLiteral("Cannot make a temporary folder for a call."));
    GeneratedCall call;
    call.path = path;
    std::vector<std::pair<QString, double>> ownerPieces;
    std::vector<std::pair<QString, double>> remotePieces;
    double at = recipe.lead;
    int index = 0;
    for (const CallLine& line : recipe.lines) {
        const QString spoken = work.filePath(QStringLiteral("line-%1-voice.wav").arg(index));
        const QString converted = work.filePath(QStringLiteral("line-%1.wav").arg(index));
        ++index;
        ToolRun::check(QStringLiteral("espeak-ng"),
                       {QStringLiteral("-v"), line.owner ? recipe.ownerVoice : recipe.remoteVoice, QStringLiteral("-w"),
                        spoken, QStringLiteral("--"), line.text},
                       std::chrono::seconds(60));
        // Without the voice's own leading and trailing silence, a line's placed times are its speech.
        callSox(QStringList{spoken} + callFloatFormat(recipe.sampleRate) +
                QStringList{converted, QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"),
                            QStringLiteral("0.1%"), QStringLiteral("reverse"), QStringLiteral("silence"),
                            QStringLiteral("1"), QStringLiteral("0.01"), QStringLiteral("0.1%"),
                            QStringLiteral("reverse")});
        const double length = callSeconds(converted);
        if (line.at) at = *line.at;
        (line.owner ? ownerPieces : remotePieces).emplace_back(converted, at);
        call.lines.push_back({line.owner, line.text, at, at + length});
        at += length + recipe.gap;
    }
    const QString owner = callTrack(work, QStringLiteral("owner"), ownerPieces, recipe.seconds, recipe.sampleRate);
    const QString remote = callTrack(work, QStringLiteral("remote"), remotePieces, recipe.seconds, recipe.sampleRate);

    // The remote voice as the microphone hears it from the loudspeakers.
    const QString leak = work.filePath(QStringLiteral("leak.wav"));
    QStringList leakEffects{QStringLiteral("pad"), callNumber(recipe.leakDelay), QStringLiteral("vol"),
                            QStringLiteral("%1dB").arg(recipe.leakGainDB)};
    if (recipe.reverb) {
        // reverberance 20 %, damping 50 %, room scale 30 %: a small, soft room, tail mixed with the dry leak
        leakEffects << QStringLiteral("reverb") << QStringLiteral("20") << QStringLiteral("50") << QStringLiteral("30");
    }
    callSox(QStringList{remote, leak} + leakEffects);
    QStringList micMix{QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), owner,
                       QStringLiteral("-v"), QStringLiteral("1"), leak};
    if (recipe.noiseDBFS) {
        const QString noise = work.filePath(QStringLiteral("noise.wav"));
        callSox(QStringList{QStringLiteral("-n")} + callFloatFormat(recipe.sampleRate) +
                QStringList{noise, QStringLiteral("synth"), callNumber(recipe.seconds), QStringLiteral("whitenoise"),
                            QStringLiteral("vol"), QStringLiteral("%1dB").arg(*recipe.noiseDBFS)});
        micMix << QStringLiteral("-v") << QStringLiteral("1") << noise;
    }
    const QString mic = work.filePath(QStringLiteral("mic.wav"));
    callSox(micMix + QStringList{mic, QStringLiteral("trim"), QStringLiteral("0"), callNumber(recipe.seconds)});
    if (recipe.keepOwnerTrack) {
        call.ownerTrack = path + QStringLiteral(".owner.wav");
        callSox({owner, call.ownerTrack});
    }
    const QString merged = work.filePath(QStringLiteral("merged.wav"));
    callSox({QStringLiteral("-M"), mic, remote, merged});
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("file:") + merged,
                    QStringLiteral("file:") + path},
                   std::chrono::seconds(60));
    return call;
}

std::vector<float> channelSamples(const QString& path, int channel, int sampleRate) {
    const QByteArray raw =
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-i"), QStringLiteral("file:") + path,
                        QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                        QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-ar"),
                        QString::number(sampleRate), QStringLiteral("-f"), QStringLiteral("f32le"),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), QStringLiteral("pipe:1")},
                       std::chrono::seconds(60))
            .standardOutput;
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace AudioFixtures
