#include "PipelineProbes.h"
#include "ProbeFixtures.h"
#include "TextLiterals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProbeFixtures;

const std::vector<float>& ownerVoice() {
    static const std::vector<float> voice = joined(
        silence(8000), speech(s("We could move the launch to Thursday if the numbers hold up, and then review "
                                "the budget together with the whole team next week.")));
    return voice;
}

const std::vector<float>& remoteVoice() {
    static const std::vector<float> voice =
        joined(silence(8000), speech(s("The shipment left the harbour this morning and should reach the warehouse "
                                       "by Friday afternoon at the latest."),
                                     s("en-gb+f3")));
    return voice;
}

TEST(EchoProbe, BothDirectionsAndTheCaptureSkew) {
    QTemporaryDir dir;
    const long length = long(std::max(ownerVoice().size(), remoteVoice().size())) + 16000;
    const auto owner = shifted(ownerVoice(), 0, 0, length);
    const auto remote = shifted(remoteVoice(), 0, 0, length);
    // Taking turns: the owner, then the remote side, which leaks into the microphone.
    const auto turns = joined(owner, silence(length));
    const auto answer = joined(silence(length), remote);
    struct Case {
        const char* name;
        std::vector<float> mic;
        std::vector<float> sys;
        QStringList expected;  // pieces of the line, in order
        bool measured = true;
    } cases[] = {
        {"the microphone leads by 40 ms", owner, shifted(owner, 640, 0, length),
         {s("AEC-PROBE call.wav: mic<-sys: bleed lag=-40ms corr="), s(" | sys<-mic: not run"),
          s(" | CAPTURE SKEW -40ms: sys pass BLOCKED (the system channel is kept as recorded)")}},
        // The system pass finds the remote voice in its own leak, before it:
        // the filter follows the leak's gain and would take the remote voice
        // out of its own channel, so the call run keeps the system channel
        // for the match's timing, and so does the probe.
        {"the remote side leaks 50 ms late", mixed(turns, shifted(answer, 800, -12, 2 * length)), answer,
         {s("AEC-PROBE call.wav: mic<-sys: bleed lag=50ms corr="), s("dB APPLIED | sys<-mic: bleed lag=-50ms"),
          s("REFUSED (matched at a lag of zero or less: the remote voice, not the owner's)"),
          s(" | aligned capture, sys pass allowed")}},
        // A system pass that would help but matched at lag zero is refused for
        // its timing, and the probe says so.
        {"the system channel holds the microphone at lag zero", owner, shifted(owner, 0, -6, length),
         {s("mic<-sys: bleed lag=0ms corr="), s("dB APPLIED | sys<-mic: bleed lag=0ms corr="),
          s("REFUSED (matched at a lag of zero or less: the remote voice, not the owner's)"),
          s(" | aligned capture, sys pass allowed")}},
        {"a lead of 10 samples is 0 ms but still blocked", owner, shifted(owner, 10, 0, length),
         {s("mic<-sys: bleed lag=0ms"), s("CAPTURE SKEW 0ms: sys pass BLOCKED")}},
        {"too short to measure", sine(35'201, 300, 0.3), sine(35'201, 300, 0.3),
         {s("AEC-PROBE call.wav: mic<-sys: no significant bleed (corr=n/a) | sys<-mic: no significant bleed "
            "(corr=n/a) | aligned capture, sys pass allowed")}},
        // Whatever lag the weak peak has, no echo is no capture skew.
        {"unrelated voices", owner, shifted(remote, 0, 0, length),
         {s("mic<-sys: no significant bleed (corr=0."), s("sys<-mic: no significant bleed (corr=0."),
          s(" | aligned capture, sys pass allowed")}},
        {"unrelated voices, the remote one late", owner, shifted(remote, 4000, 0, length),
         {s("mic<-sys: no significant bleed (corr=0."), s(" | aligned capture, sys pass allowed")}},
        {"a silent system channel", owner, silence(length),
         {s("AEC-PROBE call.wav: dead channel (micAlive=true sysAlive=false)")}},
        {"a silent microphone", silence(length), remote,
         {s("AEC-PROBE call.wav: dead channel (micAlive=false sysAlive=true)")}},
    };
    for (const Case& c : cases) {
        const QString path = writeCall(dir.filePath(s("call.wav")), c.mic, c.sys);
        const ProbeReport report = PipelineProbes::aecProbe(path);
        EXPECT_EQ(report.measured, c.measured) << c.name;
        EXPECT_FALSE(report.text.contains(u'\n')) << c.name;
        qsizetype at = 0;
        for (const QString& piece : c.expected) {
            const qsizetype found = report.text.indexOf(piece, at);
            EXPECT_GE(found, 0) << c.name << ": " << piece.toStdString() << " in " << report.text.toStdString();
            if (found >= 0) at = found + piece.size();
        }
    }
}

TEST(EchoProbe, OneDirectionsVerdict) {
    const long length = long(ownerVoice().size()) + 16000;
    const auto owner = shifted(ownerVoice(), 0, 0, length);
    const auto leak = shifted(remoteVoice(), 800, -12, length);
    const auto overlapping = mixed(owner, leak);
    // A steady hum of the channel's own, far louder than the leak.
    const auto humming = mixed(sine(length, 120, 0.12), leak);
    const struct {
        const char* name;
        QString label;
        std::vector<float> mic;
        std::vector<float> ref;
        QString start;
        QString end;
    } cases[] = {
        {"a lag of -1,000 samples is -62 ms", s("sys<-mic"), owner, shifted(owner, 1000, 0, length),
         s("sys<-mic: bleed lag=-62ms corr=1.00 erle="), s("dB APPLIED")},
        // The owner talks over the leak: judged where the remote side speaks alone, the pass helps.
        {"double talk is applied", s("mic<-sys"), overlapping, shifted(remoteVoice(), 0, 0, length),
         s("mic<-sys: bleed lag=50ms corr="), s("dB APPLIED")},
        {"no gain is refused in either direction", s("sys<-mic"), humming, shifted(remoteVoice(), 0, 0, length),
         s("sys<-mic: bleed lag=50ms corr="), s("dB REFUSED (mic kept as recorded)")},
        {"too short", s("mic<-sys"), sine(35'201, 200, 0.3), sine(40'000, 200, 0.3), s("mic<-sys: no significant bleed (corr=n/a)"),
         s("(corr=n/a)")},
    };
    for (const auto& c : cases) {
        const QString line = PipelineProbes::aecVerdict(c.label, c.mic, c.ref);
        EXPECT_TRUE(line.startsWith(c.start) && line.endsWith(c.end)) << c.name << ": " << line.toStdString();
    }
}

TEST(EchoProbe, AFileThatCannotBeLoadedIsNoMeasurement) {
    QTemporaryDir dir;
    const ProbeReport missing = PipelineProbes::aecProbe(dir.filePath(s("gone.m4a")));
    EXPECT_FALSE(missing.measured);
    EXPECT_TRUE(missing.text.startsWith(s("AEC-PROBE gone.m4a: failed (No audio file at "))) << missing.text.toStdString();
    EXPECT_TRUE(missing.text.endsWith(u')'));

    // One channel only: the system side is empty, so dead.
    const QString mono = writeMono(dir.filePath(s("mono.wav")), ownerVoice());
    EXPECT_EQ(PipelineProbes::aecProbe(mono), ProbeReport::finding(s("AEC-PROBE mono.wav: dead channel (micAlive=true sysAlive=false)")));
}

}  // namespace
