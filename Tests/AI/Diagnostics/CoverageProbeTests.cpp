#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "PipelineProbes.h"
#include "ProbeFixtures.h"
#include "ScriptedRecognisers.h"
#include "TextLiterals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProbeFixtures;

QString writeNote(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(text.toUtf8());
    return path;
}

QString hoursAgo(int hours) {
    return QDateTime::currentDateTimeUtc().addSecs(-hours * 3600).toString(Qt::ISODate);
}

// "**Mic** [hh:mm:ss]: " followed by `words` words.
QString turn(int second, int words) {
    return QStringLiteral("**Mic** [00:00:%1]: ").arg(second, 2, 10, QLatin1Char('0')) +
           QStringList(words, s("word")).join(u' ') + u'\n';
}

TEST(CoverageProbe, StoredTranscriptLines) {
    QTemporaryDir root;
    QDir(root.path()).mkpath(s("Audio"));
    // A minute of "speech" (a loud tone) on the microphone, a silent system side.
    writeCall(root.filePath(s("Audio/minute.wav")), sine(60 * kRate, 220, 0.3), silence(60 * kRate));
    AudioFixtures::silence(root.filePath(s("Audio/long.wav")), 500, {8000, 2, s("pcm_s16le")});
    writeNote(root.filePath(s("Audio/junk.m4a")), s("0123456789abcdef"));

    const QString front = s("---\nstatus: analyzed\naudio: Audio/minute.wav\n");
    const struct {
        const char* name;
        QString text;  // absent note when empty
        QString line;
    } cases[] = {
        {"no front matter", s("just text\n"), s("COVERAGE n: no audio (status none)")},
        {"stalled 13 hours", s("---\nstatus: transcribing\ndate: ") + hoursAgo(13) + s("\n---\n"),
         s("COVERAGE n: no audio (status transcribing) STALLED(transcribing for 13h)")},
        {"in transit 11 hours", s("---\nstatus: transcribing\ndate: ") + hoursAgo(11) + s("\n---\n"),
         s("COVERAGE n: no audio (status transcribing)")},
        {"analyzed long ago", s("---\nstatus: analyzed\ndate: ") + hoursAgo(48) + s("\n---\n"),
         s("COVERAGE n: no audio (status analyzed)")},
        {"missing recording", s("---\naudio: Audio/gone.wav\n---\n"), s("COVERAGE n: audio missing (Audio/gone.wav)")},
        {"a value leaving the library", s("---\naudio: ../Audio/minute.wav\n---\n"),
         s("COVERAGE n: audio missing (../Audio/minute.wav)")},
        {"unreadable recording", s("---\naudio: Audio/junk.m4a\n---\n"),
         s("COVERAGE n: audio unreadable (16 bytes) (Audio/junk.m4a)")},
        {"claimed 600 s, recorded 500 s, both channels silent", s("---\naudio: Audio/long.wav\nduration: 10m\n---\n"),
         s("COVERAGE n: transcript=unjudged cov=0.000 speech=0s covered=0s turns=0 words=0 [mic=dead sys=dead] "
           "capture=TRUNCATED claimed=600s audio=500s ratio=0.833")},
        {"turns without stamps", s("---\naudio: Audio/long.wav\n---\n## Conversation\n\n**Mic**: hello there\n"),
         s("COVERAGE n: transcript=untimed cov=0.000 speech=0s covered=0s turns=0 words=0 [mic=dead sys=dead] "
           "capture=unclaimed")},
        {"a third covered", front + s("duration: 0s\n---\n## Conversation\n\n") + turn(0, 50),
         s("COVERAGE n: transcript=PARTIAL cov=0.334 speech=60s covered=20s turns=1 words=50 [mic=60s sys=dead] "
           "capture=ok claimed=0s audio=60s ratio=60.000")},
        {"covered", front + s("duration: 1m 10s\n---\n## Conversation\n\n") + turn(0, 100) + turn(40, 50),
         s("COVERAGE n: transcript=ok cov=1.000 speech=60s covered=60s turns=2 words=150 [mic=60s sys=dead] "
           "capture=ok claimed=70s audio=60s ratio=0.857")},
    };
    for (const auto& c : cases) {
        const QString note = writeNote(root.filePath(s("n.md")), c.text);
        const ProbeReport report = PipelineProbes::coverageProbe(note, root.path());
        EXPECT_EQ(report, ProbeReport::finding(c.line)) << c.name << "\n" << report.text.toStdString();
    }
    EXPECT_EQ(PipelineProbes::coverageProbe(root.filePath(s("absent.md")), root.path()),
              ProbeReport::finding(s("COVERAGE absent: unreadable")));
}

TEST(CoverageProbe, FreshDecodeWithoutARecording) {
    QTemporaryDir root;
    CallPipeline::shared().setRecognisers(std::make_shared<ScriptedRecognisers>(nullptr));
    const struct {
        const char* name;
        QString text;
        ProbeReport report;
    } cases[] = {
        {"no audio value", s("---\nstatus: analyzed\n---\n"), ProbeReport::finding(s("COVERAGE-ASR n: no audio"))},
        {"a recording that is gone", s("---\naudio: Audio/gone.m4a\n---\n"),
         ProbeReport::failure(s("COVERAGE-ASR n: failed (No audio file at ") + root.filePath(s("Audio/gone.m4a")) + u')')},
        {"a value leaving the library", s("---\naudio: ../gone.m4a\n---\n"),
         ProbeReport::failure(s("COVERAGE-ASR n: failed (No audio file at ../gone.m4a)"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PipelineProbes::coverageProbeASR(writeNote(root.filePath(s("n.md")), c.text), root.path()), c.report) << c.name;
    EXPECT_EQ(PipelineProbes::coverageProbeASR(root.filePath(s("absent.md")), root.path()),
              ProbeReport::finding(s("COVERAGE-ASR absent: no audio")));
    CallPipeline::shared().setRecognisers(nullptr);
}

}  // namespace
