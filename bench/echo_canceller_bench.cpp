// The call pipeline's echo canceller beside the desktop echo canceller of
// WebRTC's audio processing module, on generated 60 s calls: far-end speech
// reaches the microphone through a room (delay, level, optional light
// reverb, noise near -70 dBFS), with and without near-end speech.
//
// Per condition: ERLE on far-end-only spans (of what `process` returns and
// of the filter's own output), how much of the near-end voice is kept on
// double-talk spans (correlation with the clean near-end voice; the raw
// microphone is the ceiling) and speed as a multiple of real time on one core (best of three runs).
//
// A second table takes turns with double talk: each remote turn starts at
// 20 to 80 % of the owner's turn before it (and, for comparison, after it),
// leaking 60 ms late at -10 dB. Beside the figures above: the pass's own
// verdict and the enhancement it was judged on.
//
// A third table takes calls as the program records them: both channels
// through the recording's own mix (each loudness-normalised on its own),
// the system channel's clock drifting against the microphone's by up to
// 1,000 ppm, or captured 150 ms early or 300 ms late. Voices of three
// synthesisers and recorded people (ktuberling's words), each remote voice
// talking in long turns and leaking at -14 dB, the owner answering briefly
// and once over the remote side. Beside ERLE: the level left where the
// remote side speaks alone against the speech gate (the share of its frames
// that open the gate, and their 99th percentile against the gate's
// threshold), and the owner's frames that still open it.
//
// The last table is an hour-long call at 100 ppm, run on its own ("long");
// "words" transcribes calls as recorded with a real recogniser (pocketsphinx).
//
// "owner" takes recorded people, the owner speaking over the remote side
// for about a quarter of the call: per double-talk span the owner's gain
// (the projection of the output on the owner's own track), the spans cut by
// 6 dB or more, what is not the owner's voice there, and what is left where
// the remote side speaks alone. "first-lines" takes calls whose first remote
// line starts half a second in: what is left of each of the first three.
// Both beside WebRTC's canceller, on voices the canceller was calibrated on
// and on others kept out.
//
//   build/release/bench/echo_canceller_bench [quick|double-talk|recorded [condition]|long|words|owner [voices]|first-lines [voices]]
#include "CallPipeline.h"
#include "CallRecognisers.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "EchoScore.h"
#include "GeneratedCall.h"
#include "RecordingSession.h"
#include "SettingsSandbox.h"
#include "SpeechGate.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "ToolRun.h"
#include "WhisperRecognizer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kCallSeconds = 60;

struct Masks {
    std::vector<bool> farOnly;
    std::vector<bool> doubleTalk;
    std::vector<bool> nearOnly;
};

// Far-end speech counts from its arrival at the microphone to 0.3 s after it ends (the room's tail).
Masks masksFor(const AudioFixtures::GeneratedCall& call, double delay, size_t n) {
    std::vector<bool> far(n, false), near(n, false);
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        const double from = line.owner ? line.start : line.start + delay;
        const double to = line.owner ? line.end : line.end + delay + 0.3;
        for (size_t i = size_t(std::max(0.0, from * kRate)); i < std::min(n, size_t(to * kRate)); ++i) {
            (line.owner ? near : far)[i] = true;
        }
    }
    Masks m{std::vector<bool>(n), std::vector<bool>(n), std::vector<bool>(n)};
    for (size_t i = 0; i < n; ++i) {
        m.farOnly[i] = far[i] && !near[i];
        m.doubleTalk[i] = far[i] && near[i];
        m.nearOnly[i] = near[i] && !far[i];
    }
    return m;
}

double energy(const std::vector<float>& x, const std::vector<bool>& mask, long shift = 0) {
    double sum = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const long j = long(i) + shift;
        if (mask[i] && j >= 0 && j < long(x.size())) sum += double(x[size_t(j)]) * x[size_t(j)];
    }
    return sum;
}

double erle(const std::vector<float>& mic, const std::vector<float>& out, const std::vector<bool>& mask, long shift = 0) {
    const double in = energy(mic, mask);
    const double left = energy(out, mask, shift);
    return in > 0 && left > 0 ? 10 * std::log10(in / left) : 0;
}

// Pearson correlation of `x` (moved by `shift`) with the clean near-end voice on the masked samples.
double kept(const std::vector<float>& x, const std::vector<float>& clean, const std::vector<bool>& mask, long shift = 0) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, count = 0;
    for (size_t i = 0; i < mask.size() && i < clean.size(); ++i) {
        const long j = long(i) + shift;
        if (!mask[i] || j < 0 || j >= long(x.size())) continue;
        const double a = x[size_t(j)], b = clean[i];
        sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b, ++count;
    }
    if (count < 2) return std::numeric_limits<double>::quiet_NaN();
    const double cov = sxy - sx * sy / count;
    const double vx = sxx - sx * sx / count;
    const double vy = syy - sy * sy / count;
    return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
}

struct WebRtcRun {
    std::vector<float> out;
    double seconds = 0;
};

WebRtcRun webrtcCancel(const std::vector<float>& mic, const std::vector<float>& far, int delayMs) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    const webrtc::StreamConfig stream(kRate, 1, false);
    const size_t frame = kRate / 100;
    WebRtcRun run;
    run.out.assign(mic.size(), 0.0f);
    std::vector<float> in(frame), ref(frame), out(frame), refOut(frame);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + frame <= mic.size(); at += frame) {
        std::copy_n(far.begin() + long(at), frame, ref.begin());
        std::copy_n(mic.begin() + long(at), frame, in.begin());
        const float* refPtr = ref.data();
        float* refOutPtr = refOut.data();
        apm->ProcessReverseStream(&refPtr, stream, stream, &refOutPtr);
        apm->set_stream_delay_ms(delayMs);
        const float* inPtr = in.data();
        float* outPtr = out.data();
        apm->ProcessStream(&inPtr, stream, stream, &outPtr);
        std::copy(out.begin(), out.end(), run.out.begin() + long(at));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// The fixed lag of the module's output behind its input, found on near-end-only speech.
std::optional<long> outputLag(const std::vector<float>& mic, const std::vector<float>& out, const std::vector<bool>& nearOnly) {
    double best = 0;
    std::optional<long> lag;
    for (long shift = 0; shift <= 480; ++shift) {
        double dot = 0;
        for (size_t i = 0; i < nearOnly.size(); ++i) {
            if (nearOnly[i] && long(i) + shift < long(out.size())) dot += double(mic[i]) * out[size_t(long(i) + shift)];
        }
        if (dot > best) best = dot, lag = shift;
    }
    return lag;
}

double median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<AudioFixtures::CallLine> script(bool nearEnd) {
    const char* remote[] = {
        "Morning everyone, let us go through the numbers for the third quarter before the review.",
        "The sales team closed eleven new accounts, which is two more than we planned in January.",
        "Support tickets went down by a fifth after the new help pages went live last month.",
        "We still need a decision on the travel budget for the conference in the autumn.",
        "If nobody objects I will send the draft to finance on Thursday afternoon.",
        "One more thing, the office will be closed on the last Friday of the month.",
        "Thanks, that is all from my side, let me know if anything is unclear.",
    };
    const char* owner[] = {
        "That sounds good to me.",
        "Wait, which accounts are those exactly?",
        "I can check the help pages again tomorrow.",
        "Let us keep the budget as it is for now.",
        "Great, talk to you next week.",
    };
    const double remoteAt[] = {1, 9.5, 18, 26.5, 35, 43.5, 52};
    const double ownerAt[] = {6.5, 11.0, 23.5, 37.0, 57.0};  // two of them over far-end speech
    std::vector<AudioFixtures::CallLine> lines;
    for (int i = 0; i < 7; ++i) lines.push_back({false, QString::fromLatin1(remote[i]), remoteAt[i]});
    if (nearEnd) {
        for (int i = 0; i < 5; ++i) lines.push_back({true, QString::fromLatin1(owner[i]), ownerAt[i]});
    }
    return lines;
}

// Owner and remote side take turns of a few seconds each.
std::vector<AudioFixtures::CallLine> turnsScript() {
    const char* owner[] = {
        "I looked at the draft this morning and I have a few questions about the schedule.",
        "The second phase looks short to me, do we really need only three weeks for testing?",
        "And what about the budget for the external reviewers, is that already approved?",
        "Fine, then let us keep the review as planned and move the launch if we have to.",
        "Good, I will write the summary and send it to everyone before the end of the day.",
    };
    const char* remote[] = {
        "Sure, most of the dates came from the planning meeting we had with the whole team last week.",
        "We took the three weeks from the last release, but we can add a buffer if you think it is needed.",
        "Not yet, finance wants to see the final numbers before they sign off on anything this quarter.",
        "That works for me, moving the launch by a week would not hurt any of the customers we talked to.",
        "Thanks, and please copy the people from marketing too, they asked to be kept in the loop.",
    };
    std::vector<AudioFixtures::CallLine> lines;
    for (int i = 0; i < 5; ++i) {
        lines.push_back({true, QString::fromLatin1(owner[i])});
        lines.push_back({false, QString::fromLatin1(remote[i])});
    }
    return lines;
}

struct Judged {
    double erle = 0;  // on far-end-only spans
    double kept = 0;  // on double-talk spans
};

// The double-talk table; medians of ERLE and kept over its rows.
void doubleTalkTable(const QTemporaryDir& dir) {
    std::printf("\ndouble talk: remote turn starts at this share of the owner's turn; leak 60 ms, -10 dB, noise -70 dBFS\n");
    std::printf("overlap reverb | lag  applied erle(pass) | ERLE ours / filter / webrtc (dB) | kept ours / webrtc / mic\n");
    AudioFixtures::CallRecipe turns;
    turns.lines = turnsScript();
    turns.seconds = 75;
    turns.leakDelay = 0.060;
    turns.leakGainDB = -10;
    turns.noiseDBFS = -70;
    turns.keepOwnerTrack = true;
    const AudioFixtures::GeneratedCall spoken = AudioFixtures::generatedCall(dir.filePath("turns.wav"), turns);
    std::vector<double> erles, kepts;
    int applied = 0, rows = 0;
    for (const double fraction : {0.2, 0.4, 0.6, 0.8, 1.0}) {
        for (const bool reverb : {false, true}) {
            AudioFixtures::CallRecipe recipe = AudioFixtures::overlappedTurns(turns, spoken, fraction);
            recipe.reverb = reverb;
            const auto call = AudioFixtures::generatedCall(dir.filePath("double-talk.wav"), recipe);
            const std::vector<float> mic = AudioFixtures::channelSamples(call.path, 0, kRate);
            const std::vector<float> far = AudioFixtures::channelSamples(call.path, 1, kRate);
            const std::vector<float> clean = AudioFixtures::channelSamples(call.ownerTrack, 0, kRate);
            const Masks masks = masksFor(call, recipe.leakDelay, mic.size());
            const auto result = EchoCanceller::process(mic, far, 1.0f);
            const auto forced = EchoCanceller::process(mic, far, -std::numeric_limits<float>::infinity());
            const std::vector<float>& ours = result ? result->cleaned : mic;
            const WebRtcRun rtc = webrtcCancel(mic, far, 60);
            const long lag = outputLag(mic, rtc.out, masks.nearOnly).value_or(0);
            const Judged judged{erle(mic, ours, masks.farOnly), kept(ours, clean, masks.doubleTalk)};
            std::printf("%5.0f %%  %-6s | %4d  %-7s %6.1f     | %6.1f / %6.1f / %6.1f | %5.2f / %5.2f / %5.2f\n",
                        fraction * 100, reverb ? "yes" : "no", result ? result->lag : 0,
                        result && result->applied ? "yes" : "no", result ? double(result->erleDB) : 0.0,
                        judged.erle, forced ? erle(mic, forced->cleaned, masks.farOnly) : 0.0,
                        erle(mic, rtc.out, masks.farOnly, lag), judged.kept, kept(rtc.out, clean, masks.doubleTalk, lag),
                        kept(mic, clean, masks.doubleTalk));
            std::fflush(stdout);
            if (fraction < 1.0) {
                erles.push_back(judged.erle), kepts.push_back(judged.kept);
                applied += result && result->applied, ++rows;
            }
        }
    }
    std::printf("with double talk: applied on %d of %d calls; median ERLE %.1f dB, median kept %.2f\n", applied, rows,
                median(erles), median(kepts));
}

// The voices of the recorded table: remote, owner, and whether the set
// is the one the residual stage was calibrated on.
struct RecordedVoices {
    const char* name;
    QString remote;
    QString owner;
    QStringList words;  // recorded words of one person instead of a synthesiser, for the remote side
    bool calibration;
};

QStringList recordedWords(const QString& language) {
    QDir folder(QStringLiteral("/usr/share/ktuberling/sounds/") + language);
    QStringList files;
    for (const QString& name : folder.entryList({QStringLiteral("*.ogg"), QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
        files << folder.filePath(name);
    return files;
}

AudioFixtures::CallRecipe recordedRecipe(const RecordedVoices& voices) {
    AudioFixtures::CallRecipe recipe = AudioFixtures::turnsRecipe(voices.remote, 6);
    recipe.ownerVoice = voices.owner;
    recipe.remoteVoice = voices.remote;
    if (!voices.words.isEmpty()) {
        int next = 0;
        for (AudioFixtures::CallLine& line : recipe.lines) {
            if (line.owner) continue;
            for (int i = 0; i < 10 && !voices.words.isEmpty(); ++i) line.recordings << voices.words[(next++) % voices.words.size()];
        }
    }
    // The owner cuts in once, half way through the third remote turn.
    recipe.lines.insert(recipe.lines.begin() + 6, {true, QStringLiteral("Sorry, which one was that?")});
    recipe.lines[6].at = recipe.lead + 2 * (0.6 + 7.5 + 0.6 + 2.5) + 4.5;
    recipe.leakGainDB = -14;
    recipe.reverb = true;
    recipe.noiseDBFS = -66;
    return recipe;
}

struct RecordedFigures {
    double erle = 0;
    double passing = 0;   // share of remote-only frames at or above the gate's threshold
    double loudestDB = 0; // their 99th percentile against the threshold
    double ownerKept = 0; // share of the owner's frames that opened the gate before and still do
};

RecordedFigures recordedFigures(const AudioFixtures::GeneratedCall& call, const std::vector<float>& mic,
                                const std::vector<float>& cleaned, long shift = 0) {
    constexpr size_t frame = SpeechGate::frameSamples;
    const size_t frames = std::min(mic.size(), cleaned.size()) / frame;
    std::vector<char> remoteOnly(frames, 0), owner(frames, 0);
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        const double from = line.owner ? line.start : line.start + 0.05;
        const double to = line.owner ? line.end : line.end + 0.35;
        for (size_t f = size_t(std::max(0.0, from * kRate / frame)); f < std::min(frames, size_t(to * kRate / frame)); ++f)
            (line.owner ? owner : remoteOnly)[f] = 1;
    }
    for (const AudioFixtures::PlacedLine& line : call.lines) {
        if (!line.owner) continue;
        for (size_t f = size_t(std::max(0.0, (line.start - 0.5) * kRate / frame));
             f < std::min(frames, size_t((line.end + 0.5) * kRate / frame)); ++f)
            remoteOnly[f] = 0;
    }
    std::vector<float> moved(cleaned.size(), 0.0f);
    for (size_t i = 0; i < cleaned.size(); ++i) {
        const long j = long(i) + shift;
        if (j >= 0 && j < long(cleaned.size())) moved[i] = cleaned[size_t(j)];
    }
    const std::vector<float> levels = SpeechGate::frameLevels(moved), before = SpeechGate::frameLevels(mic);
    const float enter = SpeechGate::thresholds(levels).enter, enterBefore = SpeechGate::thresholds(before).enter;
    std::vector<float> left;
    double in = 0, out = 0, passing = 0, heard = 0, kept = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (remoteOnly[f]) {
            left.push_back(levels[f]);
            passing += levels[f] >= enter;
            in += double(before[f]) * before[f], out += double(levels[f]) * levels[f];
        }
        if (owner[f] && before[f] >= enterBefore) ++heard, kept += levels[f] >= enter;
    }
    std::sort(left.begin(), left.end());
    RecordedFigures figures;
    figures.erle = in > 0 && out > 0 ? 10 * std::log10(in / out) : 0;
    figures.passing = left.empty() ? 0 : passing / double(left.size());
    figures.loudestDB = left.empty() ? 0 : 20 * std::log10(std::max(1e-9f, left[left.size() * 99 / 100]) / enter);
    figures.ownerKept = heard > 0 ? kept / heard : 0;
    return figures;
}

// The two channels of `call` as files of their own, at the rate the program records.
void splitChannels(const QString& call, const QString& micFile, const QString& systemFile) {
    for (const int channel : {0, 1})
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), call,
                        QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-ar"),
                        QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), channel == 0 ? micFile : systemFile});
}

// The system channel as its own clock and start would have recorded it, then the recording's own mix.
QString recordedMix(const QTemporaryDir& dir, const QString& micFile, const QString& systemFile, double ppm, double shift) {
    const QString captured = dir.filePath(QStringLiteral("system-captured.wav"));
    QStringList effects;
    if (ppm != 0) effects << QStringLiteral("speed") << QString::number(1.0 / (1.0 + ppm * 1e-6), 'f', 9);
    if (shift > 0) effects << QStringLiteral("pad") << QString::number(shift, 'f', 3);
    if (shift < 0) effects << QStringLiteral("trim") << QString::number(-shift, 'f', 3);
    effects << QStringLiteral("rate") << QStringLiteral("-v") << QStringLiteral("48000");
    ToolRun::check(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), systemFile, captured} + effects);
    const QString mixed = dir.filePath(QStringLiteral("recorded.m4a"));
    RecordingSession::mix(micFile, captured, mixed, std::nullopt);
    return mixed;
}

void recordedTable(const QTemporaryDir& dir, const QString& only = {}) {
    std::printf("\nas recorded: the recording's own mix, clock drift, offsets; leak -14 dB through a room, noise -66 dBFS\n");
    std::printf("voices              set   condition   | lag   applied | ERLE ours / webrtc (dB) | remote frames over the gate ours / webrtc (99th pct vs gate, dB) | owner kept ours / webrtc\n");
    const RecordedVoices sets[] = {
        {"espeak f3 / us", AudioFixtures::kRemoteVoiceA, QStringLiteral("en-us"), {}, true},
        {"festival kal / slt", QStringLiteral("festival:kal_diphone"), QStringLiteral("festival:cmu_us_slt_arctic_hts"), {}, true},
        {"ktuberling en / m3", QStringLiteral("ktuberling-en"), QStringLiteral("en+m3"), recordedWords(QStringLiteral("en")), true},
        {"flite slt / espeak", QStringLiteral("flite:slt"), QStringLiteral("en-us+m1"), {}, false},
        {"festival ked / kal", QStringLiteral("festival:ked_diphone"), QStringLiteral("festival:kal_diphone"), {}, false},
        {"ktuberling de / f2", QStringLiteral("ktuberling-de"), QStringLiteral("en-gb+f2"), recordedWords(QStringLiteral("de")), false},
        {"ktuberling fr / slt", QStringLiteral("ktuberling-fr"), QStringLiteral("festival:cmu_us_slt_arctic_hts"), recordedWords(QStringLiteral("fr")), false},
    };
    const struct {
        const char* name;
        double ppm;
        double shift;
    } conditions[] = {{"mixed", 0, 0},        {"drift 20", 20, 0},      {"drift 100", 100, 0}, {"drift -100", -100, 0},
                      {"drift 1000", 1000, 0}, {"drift -1000", -1000, 0}, {"early 150", 0, -0.15}, {"late 300", 0, 0.3}};
    std::vector<double> passing[2], rtcPassing[2], kept[2];
    for (const RecordedVoices& voices : sets) {
        if (voices.remote.startsWith(QLatin1String("ktuberling")) && voices.words.isEmpty()) continue;
        const AudioFixtures::GeneratedCall call =
            AudioFixtures::generatedCall(dir.filePath(QStringLiteral("recorded-call.wav")), recordedRecipe(voices));
        const QString micFile = dir.filePath(QStringLiteral("mic.wav")), systemFile = dir.filePath(QStringLiteral("system.wav"));
        splitChannels(call.path, micFile, systemFile);
        for (const auto& condition : conditions) {
            if (!only.isEmpty() && !QString::fromLatin1(condition.name).contains(only)) continue;
            const ChannelLoader::Pair channels =
                ChannelLoader::loadPair(recordedMix(dir, micFile, systemFile, condition.ppm, condition.shift));
            const std::vector<float>& mic = channels.first;
            const std::vector<float>& far = channels.second;
            const auto result = EchoCanceller::process(mic, far, 1.0f);
            const RecordedFigures ours = recordedFigures(call, mic, result ? result->cleaned : mic);
            const int delayMs = std::max(0, (result ? result->lag : 800) / 16);
            const WebRtcRun rtc = webrtcCancel(mic, far, delayMs);
            const RecordedFigures theirs = recordedFigures(call, mic, rtc.out);
            std::printf("%-19s %-5s %-11s | %5d %-7s | %6.1f / %6.1f | %5.1f %% / %5.1f %% (%+5.1f / %+5.1f) | %4.2f / %4.2f\n",
                        voices.name, voices.calibration ? "calib" : "out", condition.name, result ? result->lag : 0,
                        result && result->applied ? "yes" : "no", ours.erle, theirs.erle, 100 * ours.passing,
                        100 * theirs.passing, ours.loudestDB, theirs.loudestDB, ours.ownerKept, theirs.ownerKept);
            std::fflush(stdout);
            passing[voices.calibration].push_back(100 * ours.passing);
            rtcPassing[voices.calibration].push_back(100 * theirs.passing);
            kept[voices.calibration].push_back(ours.ownerKept);
        }
    }
    for (const int set : {1, 0})
        std::printf("%s: median remote frames over the gate ours %.1f %% (worst %.1f %%), webrtc %.1f %%; median owner kept %.2f (least %.2f)\n",
                    set ? "calibration" : "kept out", median(passing[set]),
                    passing[set].empty() ? 0.0 : *std::max_element(passing[set].begin(), passing[set].end()),
                    median(rtcPassing[set]), median(kept[set]),
                    kept[set].empty() ? 0.0 : *std::min_element(kept[set].begin(), kept[set].end()));
}

// An hour-long call whose system clock runs 100 ppm fast: one call of the
// recorded table over and over, its system side slid by 360 ms at the end,
// through the recording's mix. Per ten minutes: ERLE and the remote frames
// over the gate, ours beside WebRTC's.
void longTable(const QTemporaryDir& dir) {
    std::printf("\nan hour at 100 ppm: the espeak call of the recorded table 52 times over, through the recording's mix\n");
    const RecordedVoices voices{"espeak f3 / us", AudioFixtures::kRemoteVoiceA, QStringLiteral("en-us"), {}, true};
    const AudioFixtures::GeneratedCall call =
        AudioFixtures::generatedCall(dir.filePath(QStringLiteral("recorded-call.wav")), recordedRecipe(voices));
    constexpr int copies = 52;
    const QString micFile = dir.filePath(QStringLiteral("long-mic.wav")), systemFile = dir.filePath(QStringLiteral("long-system.wav"));
    for (const int channel : {0, 1}) {
        const QString one = dir.filePath(QStringLiteral("one-%1.wav").arg(channel));
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), call.path,
                        QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-ar"),
                        QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), one});
        QStringList arguments;
        for (int i = 0; i < copies; ++i) arguments << one;
        arguments << (channel == 0 ? micFile : systemFile);
        ToolRun::check(QStringLiteral("sox"), arguments, std::chrono::minutes(5));
    }
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(recordedMix(dir, micFile, systemFile, 100, 0));
    const std::vector<float>& mic = channels.first;
    const std::vector<float>& far = channels.second;
    const auto t0 = std::chrono::steady_clock::now();
    const auto result = EchoCanceller::process(mic, far, 1.0f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const WebRtcRun rtc = webrtcCancel(mic, far, std::max(0, (result ? result->lag : 800) / 16));
    std::printf("lag %d, applied %s, %.0f s of call in %.0f s (%.0fx real time; webrtc %.0fx)\n", result ? result->lag : 0,
                result && result->applied ? "yes" : "no", double(mic.size()) / kRate, seconds,
                double(mic.size()) / kRate / seconds, double(mic.size()) / kRate / rtc.seconds);
    std::printf("minutes | ERLE ours / webrtc (dB) | remote frames over the gate ours / webrtc\n");
    const double length = call.lines.empty() ? 0 : double(AudioFixtures::channelSamples(call.path, 0, kRate).size()) / kRate;
    for (int part = 0; part < 6; ++part) {
        // The placed lines of the copies in this part, as one call.
        AudioFixtures::GeneratedCall piece = call;
        piece.lines.clear();
        const size_t from = size_t(part) * 600 * kRate, to = std::min(mic.size(), size_t(part + 1) * 600 * kRate);
        for (int i = 0; i < copies; ++i)
            for (AudioFixtures::PlacedLine line : call.lines) {
                line.start += i * length - double(from) / kRate, line.end += i * length - double(from) / kRate;
                if (line.start >= 0 && line.end * kRate < double(to - from)) piece.lines.push_back(line);
            }
        const std::vector<float> m(mic.begin() + long(from), mic.begin() + long(to));
        const std::vector<float>& cleaned = result ? result->cleaned : mic;
        const std::vector<float> ours(cleaned.begin() + long(std::min(from, cleaned.size())), cleaned.begin() + long(std::min(to, cleaned.size())));
        const std::vector<float> theirs(rtc.out.begin() + long(from), rtc.out.begin() + long(to));
        const RecordedFigures a = recordedFigures(piece, m, ours), b = recordedFigures(piece, m, theirs);
        std::printf("%2d-%2d   | %6.1f / %6.1f | %5.1f %% / %5.1f %%\n", part * 10, part * 10 + 10, a.erle, b.erle,
                    100 * a.passing, 100 * b.passing);
        std::fflush(stdout);
    }
}

// The voices of the owner's table: recorded people, one as the owner and
// one as the remote side, and whether the canceller was calibrated on them.
struct OwnerVoices {
    const char* name;
    QString owner;
    int ownerCount;  // recordings a line
    QString remote;
    int remoteCount;
    bool calibration;
};

const OwnerVoices kOwnerVoices[] = {
    {"klettres es / de", QStringLiteral("/usr/share/klettres/es/syllab"), 3, QStringLiteral("/usr/share/klettres/de/syllab"), 8, true},
    {"klettres it / fr", QStringLiteral("/usr/share/klettres/it/syllab"), 3, QStringLiteral("/usr/share/klettres/fr/alpha"), 8, true},
    {"klettres pt / ru", QStringLiteral("/usr/share/klettres/pt_BR/syllab"), 3, QStringLiteral("/usr/share/klettres/ru/syllab"), 8, true},
    {"ktuberling en / prompts", QStringLiteral("/usr/share/ktuberling/sounds/en"), 3, QStringLiteral("/usr/share/asterisk/sounds/es"), 2, false},
    {"prompts / ktuberling fr", QStringLiteral("/usr/share/asterisk/sounds/es"), 1, QStringLiteral("/usr/share/ktuberling/sounds/fr"), 7, false},
    {"ktuberling de / uk", QStringLiteral("/usr/share/ktuberling/sounds/de"), 3, QStringLiteral("/usr/share/ktuberling/sounds/uk"), 7, false},
    {"ktuberling nl / it", QStringLiteral("/usr/share/ktuberling/sounds/nl"), 3, QStringLiteral("/usr/share/ktuberling/sounds/it"), 7, false},
    {"ktuberling fi / el", QStringLiteral("/usr/share/ktuberling/sounds/fi"), 3, QStringLiteral("/usr/share/ktuberling/sounds/el"), 7, false},
    {"prompts / ktuberling pt", QStringLiteral("/usr/share/asterisk/sounds/es"), 1, QStringLiteral("/usr/share/ktuberling/sounds/pt"), 7, false},
};

// A call of `voices`, the owner speaking over the remote side for about a
// quarter of it, at levels from 0 to -12 dB against the remote voice.
AudioFixtures::GeneratedCall ownerOverCall(const QTemporaryDir& dir, const OwnerVoices& voices, double leakDB, double noiseDBFS) {
    return AudioFixtures::ownerOverRemoteCall(dir.filePath(QStringLiteral("owner-over.wav")), AudioFixtures::recordingsIn(voices.owner),
                                              voices.ownerCount, AudioFixtures::recordingsIn(voices.remote), voices.remoteCount,
                                              leakDB, noiseDBFS);
}

std::vector<float> movedBy(const std::vector<float>& x, long shift) {
    std::vector<float> moved(x.size(), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        if (long(i) + shift >= 0 && long(i) + shift < long(x.size())) moved[i] = x[size_t(long(i) + shift)];
    return moved;
}

void printOwnerScore(const EchoScore::Score& s) {
    std::printf("%2d of %2d  %+5.1f  %+5.1f (%2d)  %+6.1f  %+6.1f  %+6.1f %+6.1f", s.cut, int(s.spans.size()), s.medianGainDB,
                s.quietMedianGainDB, s.quiet, s.worstGainDB, s.leftInDoubleTalkDB, s.leftAloneDB, s.echoAloneDB);
}

// The owner's voice where both speak, on recorded people, the remote side
// leaking at -8 and -14 dB through a light room, the microphone's own noise
// at -60 and -45 dBFS, the system clock on time and 100 ppm fast. Per call,
// ours beside WebRTC's: the double-talk spans lowered by 6 dB or more, the
// owner's median gain over them (and over those where the owner is at or
// below the echo), the worst, what is not the owner's voice there against
// it, and what is left where the remote side speaks alone against the raw
// microphone.
void ownerTable(const QTemporaryDir& dir, const QString& only = {}) {
    std::printf("\nthe owner over the remote side: recorded people, leak through a light room\n");
    std::printf("voices                  set   leak noise drift | ours: cut      median quiet(n) worst  in-dt  alone  echo | "
                "webrtc: cut   median quiet(n) worst  in-dt  alone  echo |    ms applied\n");
    struct Summary {
        int cut = 0, spans = 0, rows = 0, rowsMet = 0;
        std::vector<double> medians, worst, inDoubleTalk, alone, echoAlone;
    } ours[2], theirs[2];
    for (const OwnerVoices& voices : kOwnerVoices) {
        if (!only.isEmpty() && !QString::fromLatin1(voices.name).contains(only)) continue;
        if (AudioFixtures::recordingsIn(voices.owner).isEmpty() || AudioFixtures::recordingsIn(voices.remote).isEmpty()) {
            std::printf("%-23s not installed\n", voices.name);
            continue;
        }
        for (const double leak : {-8.0, -14.0})
            for (const double noise : {-60.0, -45.0}) {
                const AudioFixtures::GeneratedCall call = ownerOverCall(dir, voices, leak, noise);
                const std::vector<float> mic = AudioFixtures::channelSamples(call.path, 0, kRate);
                const std::vector<float> owner = AudioFixtures::channelSamples(call.ownerTrack, 0, kRate);
                const std::vector<float> heard = movedBy(AudioFixtures::channelSamples(call.path, 1, kRate), -long(0.060 * kRate));
                const Masks masks = masksFor(call, 0.060, mic.size());
                for (const double ppm : {0.0, 100.0}) {
                    const std::vector<float> far = AudioFixtures::channelSamplesAtDrift(call.path, 1, kRate, ppm);
                    const auto t0 = std::chrono::steady_clock::now();
                    const auto result = EchoCanceller::process(mic, far, 1.0f);
                    const double ms = 1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    const std::vector<float>& cleaned = result && result->applied ? result->cleaned : mic;
                    const WebRtcRun rtc = webrtcCancel(mic, far, 60);
                    const long lag = outputLag(mic, rtc.out, masks.nearOnly).value_or(0);
                    const EchoScore::Score a = EchoScore::score(mic, cleaned, owner, heard);
                    const EchoScore::Score b = EchoScore::score(mic, movedBy(rtc.out, lag), owner, heard);
                    std::printf("%-23s %-5s %4.0f %5.0f %5.0f | ", voices.name, voices.calibration ? "calib" : "out", leak, noise, ppm);
                    printOwnerScore(a);
                    std::printf(" | ");
                    printOwnerScore(b);
                    std::printf(" | %5.0f %s\n", ms, result && result->applied ? "yes" : "no");
                    std::fflush(stdout);
                    for (const auto& [summary, s] : {std::pair{&ours[voices.calibration], &a}, std::pair{&theirs[voices.calibration], &b}}) {
                        summary->cut += s->cut, summary->spans += int(s->spans.size()), ++summary->rows;
                        summary->rowsMet += s->cut == 0 && s->medianGainDB >= -0.5 && s->leftInDoubleTalkDB <= -18 && s->leftAloneDB <= -45;
                        summary->medians.push_back(s->medianGainDB), summary->worst.push_back(s->worstGainDB);
                        summary->inDoubleTalk.push_back(s->leftInDoubleTalkDB), summary->alone.push_back(s->leftAloneDB);
                        summary->echoAlone.push_back(s->echoAloneDB);
                    }
                }
            }
    }
    for (const int set : {1, 0})
        for (const auto& [name, s] : {std::pair{"ours", &ours[set]}, std::pair{"webrtc", &theirs[set]}}) {
            if (s->rows == 0) continue;
            std::printf("%-8s %-6s: spans cut %d of %d; median owner gain %+.2f dB (least of the rows %+.2f), worst span %+.1f dB; "
                        "left in double talk median %+.1f dB (most %+.1f); left alone median %+.1f dB (most %+.1f), "
                        "above the noise %+.1f dB (most %+.1f); rows meeting every goal %d of %d\n",
                        set ? "calib" : "kept out", name, s->cut, s->spans, median(s->medians),
                        *std::min_element(s->medians.begin(), s->medians.end()), *std::min_element(s->worst.begin(), s->worst.end()),
                        median(s->inDoubleTalk), *std::max_element(s->inDoubleTalk.begin(), s->inDoubleTalk.end()),
                        median(s->alone), *std::max_element(s->alone.begin(), s->alone.end()), median(s->echoAlone),
                        *std::max_element(s->echoAlone.begin(), s->echoAlone.end()), s->rowsMet, s->rows);
        }
}

// The first seconds: the remote side speaks first, half a second into the
// call, and the owner answers. Per call, what is left of each of the first
// three remote lines against the raw microphone: filed, through the
// recording's own mix, with the system clock 100 ppm fast after it, and with
// the remote side through G.711.
void firstLinesTable(const QTemporaryDir& dir, const QString& only = {}) {
    std::printf("\nthe first three remote lines, the first at 0.5 s: left against the raw microphone (dB)\n");
    std::printf("voices                  set   condition   | lag   applied | line 1 / 2 / 3 ours     | webrtc\n");
    std::vector<double> worst[2];
    for (const OwnerVoices& voices : kOwnerVoices) {
        if (!only.isEmpty() && !QString::fromLatin1(voices.name).contains(only)) continue;
        if (AudioFixtures::recordingsIn(voices.owner).isEmpty() || AudioFixtures::recordingsIn(voices.remote).isEmpty()) continue;
        AudioFixtures::CallRecipe recipe =
            AudioFixtures::recordedTurns(AudioFixtures::recordingsIn(voices.owner), voices.ownerCount,
                                         AudioFixtures::recordingsIn(voices.remote), voices.remoteCount, 8, {0}, 40);
        recipe.leakDelay = 0.060;
        recipe.leakGainDB = -14;
        recipe.noiseDBFS = -60;
        recipe.reverb = true;
        const AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(dir.filePath(QStringLiteral("first.wav")), recipe);
        const QString micFile = dir.filePath(QStringLiteral("mic.wav")), systemFile = dir.filePath(QStringLiteral("system.wav"));
        splitChannels(call.path, micFile, systemFile);
        // The remote side through G.711 before it reaches the loudspeakers: its leak is coded too.
        AudioFixtures::CallRecipe coded = recipe;
        for (AudioFixtures::CallLine& line : coded.lines) {
            if (line.owner) continue;
            for (QString& file : line.recordings) {
                const QString narrow = dir.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".g711.wav"));
                if (!QFileInfo::exists(narrow))
                    ToolRun::check(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-i"), file, QStringLiteral("-ac"), QStringLiteral("1"),
                                                              QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-c:a"),
                                                              QStringLiteral("pcm_mulaw"), narrow});
                file = narrow;
            }
        }
        const AudioFixtures::GeneratedCall g711 = AudioFixtures::generatedCall(dir.filePath(QStringLiteral("first-g711.wav")), coded);
        const struct {
            const char* name;
            std::optional<double> ppm;  // through the recording's mix at this drift; else filed
            bool g711;
        } conditions[] = {{"filed", std::nullopt, false}, {"mixed", 0.0, false}, {"drift 100", 100.0, false}, {"g711", std::nullopt, true}};
        for (const auto& condition : conditions) {
            std::vector<float> mic, far;
            if (condition.ppm) {
                const ChannelLoader::Pair pair = ChannelLoader::loadPair(recordedMix(dir, micFile, systemFile, *condition.ppm, 0));
                mic = pair.first, far = pair.second;
            } else {
                const QString path = condition.g711 ? g711.path : call.path;
                mic = AudioFixtures::channelSamples(path, 0, kRate), far = AudioFixtures::channelSamples(path, 1, kRate);
            }
            const auto result = EchoCanceller::process(mic, far, 1.0f);
            const std::vector<float>& cleaned = result && result->applied ? result->cleaned : mic;
            const WebRtcRun rtc = webrtcCancel(mic, far, 60);
            std::printf("%-23s %-5s %-11s | %5d %-7s |", voices.name, voices.calibration ? "calib" : "out", condition.name,
                        result ? result->lag : 0, result && result->applied ? "yes" : "no");
            int lines = 0;
            std::vector<std::pair<double, double>> spans;
            for (const AudioFixtures::PlacedLine& line : (condition.g711 ? g711 : call).lines)
                if (!line.owner && lines++ < 3) spans.push_back({line.start + 0.060, line.end + 0.060 + 0.3});
            double most = -200;
            for (const auto& [from, to] : spans) {
                const double left = EchoScore::leftDB(mic, cleaned, size_t(from * kRate), size_t(to * kRate));
                most = std::max(most, left);
                std::printf(" %+6.1f", left);
            }
            std::printf("   |");
            for (const auto& [from, to] : spans)
                std::printf(" %+6.1f", EchoScore::leftDB(mic, rtc.out, size_t(from * kRate), size_t((to + 0.03) * kRate)));
            std::printf("\n");
            std::fflush(stdout);
            worst[voices.calibration].push_back(most);
        }
    }
    for (const int set : {1, 0})
        if (!worst[set].empty())
            std::printf("%s: the loudest of the first three lines, median %+.1f dB, worst %+.1f dB\n", set ? "calibration" : "kept out",
                        median(worst[set]), *std::max_element(worst[set].begin(), worst[set].end()));
}

#ifdef QUILLORY_POCKETSPHINX_SERVER
// What a real recogniser (pocketsphinx behind the local speech server's
// request) writes under the owner's name: a call in festival's voices, the
// remote side talking in long turns and leaking at -14 dB through a room,
// the owner answering briefly; filed as made, through the recording's mix,
// and mixed with the system clock drifting. Per condition: the owner's
// turns, those that start where the owner says nothing, the words in them
// and those only the remote side said.
void wordsTable(const QTemporaryDir& dir) {
    TempHome home;
    SettingsSandbox sandbox;
    const QString folder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
    QDir().mkpath(SpeechServerConfig::modelCacheDir() + u'/' + folder);
    QFile model(SpeechServerConfig::modelCacheDir() + u'/' + folder + QStringLiteral("/model.json"));
    model.open(QIODevice::WriteOnly);
    model.write(R"({"decoder": ["-fwdflat", "no"]})");
    model.close();
    sandbox.settings().set(QStringLiteral("speechServers/%1/program").arg(folder), QStringLiteral(QUILLORY_POCKETSPHINX_SERVER));
    CallPipeline::shared().setRecognisers(std::make_shared<ServerCallRecognisers>());
    CallPipeline::shared().setEnvironment(Env({{QStringLiteral("QUILLORY_CALL_ENGINE"), QStringLiteral("whisper")}}));

    RecordedVoices voices{"festival kal / slt", QStringLiteral("festival:kal_diphone"),
                          QStringLiteral("festival:cmu_us_slt_arctic_hts"), {}, true};
    const AudioFixtures::GeneratedCall call =
        AudioFixtures::generatedCall(dir.filePath(QStringLiteral("words-call.m4a")), recordedRecipe(voices));
    std::set<QString> ownerWords, remoteOnly;
    int said = 0;
    for (const auto& line : call.lines)
        if (line.owner)
            for (const QString& w : CallPipeline::echoTokens(line.text)) ownerWords.insert(w), ++said;
    for (const auto& line : call.lines)
        if (!line.owner)
            for (const QString& w : CallPipeline::echoTokens(line.text))
                if (!ownerWords.count(w)) remoteOnly.insert(w);
    const QString micFile = dir.filePath(QStringLiteral("mic.wav")), systemFile = dir.filePath(QStringLiteral("system.wav"));
    splitChannels(call.path, micFile, systemFile);
    std::printf("\nwhat the recogniser writes under the owner's name (the owner says %d words)\n", said);
    std::printf("condition   | owner turns | without the owner | words in them | only the remote side's\n");
    const struct {
        const char* name;
        double ppm;
        double shift;
        bool filed;
    } conditions[] = {{"filed", 0, 0, true},          {"mixed", 0, 0, false},       {"drift 100", 100, 0, false},
                      {"drift 1000", 1000, 0, false}, {"drift -1000", -1000, 0, false}, {"early 150", 0, -0.15, false},
                      {"late 300", 0, 0.3, false}};
    for (const auto& condition : conditions) {
        const QString audio = condition.filed ? call.path : recordedMix(dir, micFile, systemFile, condition.ppm, condition.shift);
        const CallPipeline::Transcription t =
            CallPipeline::shared().run([&] { return CallPipeline::shared().transcribe(audio); }).result();
        int turns = 0, without = 0, words = 0, remote = 0;
        for (const CallPipeline::Turn& turn : t.turns) {
            if (turn.speaker != QStringLiteral("Mic")) continue;
            ++turns;
            const bool spoken = std::any_of(call.lines.begin(), call.lines.end(), [&](const auto& line) {
                return line.owner && turn.start >= line.start - 1.5 && turn.start <= line.end + 1.5;
            });
            without += spoken ? 0 : 1;
            for (const QString& w : CallPipeline::echoTokens(turn.text)) ++words, remote += remoteOnly.count(w) ? 1 : 0;
        }
        std::printf("%-11s | %11d | %17d | %13d | %d\n", condition.name, turns, without, words, remote);
        std::fflush(stdout);
    }
    SpeechServers::shared().stopAll();
    CallPipeline::shared().setRecognisers(nullptr);
    CallPipeline::shared().setEnvironment(Env());
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    // The recording's own mix asks for the application's folder.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (argc > 1 && std::string(argv[1]) == "double-talk") {
        doubleTalkTable(dir);
        return 0;
    }
#ifdef QUILLORY_POCKETSPHINX_SERVER
    if (argc > 1 && std::string(argv[1]) == "words") {
        wordsTable(dir);
        return 0;
    }
#endif
    if (argc > 1 && std::string(argv[1]) == "long") {
        longTable(dir);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "owner") {
        ownerTable(dir, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "first-lines") {
        firstLinesTable(dir, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "recorded") {
        recordedTable(dir, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        return 0;
    }
    std::vector<double> oursErle, filterErle, rtcErle, oursKept, rtcKept, micKept, oursSpeed, rtcSpeed;
    long lag = 112;  // measured again wherever near-end-only speech exists
    std::printf("delay  gain  reverb near | lag  applied | ERLE ours / filter / webrtc (dB) | kept ours / webrtc / mic | speed ours / webrtc (x real time)\n");
    const std::vector<int> delays = quick ? std::vector<int>{120} : std::vector<int>{20, 60, 120, 200};
    const std::vector<int> gains = quick ? std::vector<int>{-12} : std::vector<int>{-6, -12, -20};
    for (const bool nearEnd : {true, false}) {
        for (const int delay : delays) {
            for (const int gain : gains) {
                for (const bool reverb : {false, true}) {
                    AudioFixtures::CallRecipe recipe;
                    recipe.lines = script(nearEnd);
                    recipe.seconds = kCallSeconds;
                    recipe.leakDelay = delay / 1000.0;
                    recipe.leakGainDB = gain;
                    recipe.reverb = reverb;
                    recipe.noiseDBFS = -70;
                    recipe.keepOwnerTrack = nearEnd;
                    const auto call = AudioFixtures::generatedCall(dir.filePath("call.wav"), recipe);
                    const std::vector<float> mic = AudioFixtures::channelSamples(call.path, 0, kRate);
                    const std::vector<float> far = AudioFixtures::channelSamples(call.path, 1, kRate);
                    const std::vector<float> clean =
                        nearEnd ? AudioFixtures::channelSamples(call.ownerTrack, 0, kRate) : std::vector<float>{};
                    const Masks masks = masksFor(call, delay / 1000.0, mic.size());

                    // Speed is the best of three runs: the machine is shared.
                    std::optional<EchoCanceller::Result> result;
                    double oursSeconds = std::numeric_limits<double>::infinity();
                    for (int run = 0; run < 3; ++run) {
                        const auto t0 = std::chrono::steady_clock::now();
                        result = EchoCanceller::process(mic, far, 1.0f);
                        oursSeconds = std::min(
                            oursSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    }
                    const auto filtered = EchoCanceller::process(mic, far, -std::numeric_limits<float>::infinity());
                    const std::vector<float>& ours = result ? result->cleaned : mic;

                    WebRtcRun rtc = webrtcCancel(mic, far, delay);
                    for (int run = 1; run < 3; ++run) rtc.seconds = std::min(rtc.seconds, webrtcCancel(mic, far, delay).seconds);
                    if (nearEnd) {
                        if (const auto measured = outputLag(mic, rtc.out, masks.nearOnly)) lag = *measured;
                    }
                    const double e1 = erle(mic, ours, masks.farOnly);
                    const double e2 = filtered ? erle(mic, filtered->cleaned, masks.farOnly) : 0;
                    const double e3 = erle(mic, rtc.out, masks.farOnly, lag);
                    const double k1 = nearEnd ? kept(ours, clean, masks.doubleTalk) : std::nan("");
                    const double k2 = nearEnd ? kept(rtc.out, clean, masks.doubleTalk, lag) : std::nan("");
                    const double k3 = nearEnd ? kept(mic, clean, masks.doubleTalk) : std::nan("");
                    const double s1 = kCallSeconds / oursSeconds;
                    const double s2 = kCallSeconds / rtc.seconds;
                    std::printf("%4d ms %4d dB %-6s %-4s | %5d %-7s | %6.1f / %6.1f / %6.1f | %5.2f / %5.2f / %5.2f | %6.0f / %6.0f\n",
                                delay, gain, reverb ? "yes" : "no", nearEnd ? "yes" : "no", result ? result->lag : 0,
                                result && result->applied ? "yes" : "no", e1, e2, e3, k1, k2, k3, s1, s2);
                    std::fflush(stdout);
                    oursErle.push_back(e1), filterErle.push_back(e2), rtcErle.push_back(e3);
                    oursKept.push_back(k1), rtcKept.push_back(k2), micKept.push_back(k3);
                    oursSpeed.push_back(s1), rtcSpeed.push_back(s2);
                }
            }
        }
    }
    std::printf("median                      |               | %6.1f / %6.1f / %6.1f | %5.2f / %5.2f / %5.2f | %6.0f / %6.0f\n",
                median(oursErle), median(filterErle), median(rtcErle), median(oursKept), median(rtcKept),
                median(micKept), median(oursSpeed), median(rtcSpeed));
    std::printf("webrtc output lag: %ld samples\n", lag);
    doubleTalkTable(dir);
    recordedTable(dir);
    return 0;
}
