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
//   build/release/bench/echo_canceller_bench [quick|double-talk]
#include "EchoCanceller.h"
#include "GeneratedCall.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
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

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    QTemporaryDir dir;
    if (argc > 1 && std::string(argv[1]) == "double-talk") {
        doubleTalkTable(dir);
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
    return 0;
}
