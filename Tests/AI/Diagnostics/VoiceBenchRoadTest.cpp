// The voice bench and the gallery backfill through the real program: a
// library of four generated calls of espeak-ng voices and the notes around
// them, the real diarizer, the files the bench leaves, the report read back
// from them, and a backfill while another process enrols into the same
// gallery.

#include "AudioFixtures.h"
#include "GeneratedCall.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceBench.h"
#include "VoiceGalleryStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using AudioFixtures::CallLine;

const QString kAnna = AudioFixtures::kRemoteVoiceA;
const QString kBob = AudioFixtures::kRemoteVoiceB;

QString roadStamp(double seconds) {
    const int whole = int(seconds);
    return QString::asprintf("%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
}

// The note of a generated call: the owner as "Mic", the remote side as `name`.
QByteArray roadNote(const QString& audio, const QString& frontMatter, const AudioFixtures::GeneratedCall& call,
                    const QString& name) {
    QString text = s("---\naudio: ") + audio + s("\nlabel: Call Zoom\n") + frontMatter + s("---\n\n## Conversation\n\n");
    for (const AudioFixtures::PlacedLine& line : call.lines)
        text += s("**") + (line.owner ? s("Mic") : name) + s("** [") + roadStamp(line.start) + s("]: ") + line.text + s("\n\n");
    return text.toUtf8();
}

struct RoadRun {
    int exit = -1;
    QString out;
    QString err;
};

RoadRun runQuilloryJob(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLORY_BINARY), arguments);
    // A time-out only, generous for loaded machines and sanitizer builds.
    if (!process.waitForFinished(600000)) return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray roadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// From the line that begins "samples " to the end.
QString fromSamplesLine(const QString& report) {
    const qsizetype at = report.indexOf(s("\nsamples "));
    return at < 0 ? QString() : report.mid(at + 1);
}

class VoiceBenchRoad : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
    // The true person of each call's remote voice, by recording stem.
    QHash<QString, QString> truth;

    void SetUp() override {
        QDir().mkpath(root + s("/Calls"));
        QDir().mkpath(root + s("/Audio"));
        home.write(s("Library/EntityAliases.md"), "# Quillory Entity Aliases\n\n## People\n\n- anna -> Anna Berg\n");
        struct Call {
            const char* note;
            const char* stem;
            QString voice;
            int lines;
            QString name;     // as the note writes it
            QString person;   // who it is
            QString frontMatter;
        } calls[] = {
            {"2025-05-04 1000 Call.md", "c1", kAnna, 18, s("Anna Berg"), s("Anna Berg"),
             s("named_by: {\"Anna Berg\":\"confirmed by owner (was Remote 1)\"}\n")},
            {"2025-05-03 1000 Call.md", "c2", kBob, 18, s("Bob Stone"), s("Bob Stone"), s("participants_auto: [Cleo]\n")},
            {"2025-05-02 1000 Call.md", "c3", kAnna, 4, s("anna"), s("Anna Berg"), QString()},
            {"2025-05-01 1000 Call.md", "c4", kAnna, 4, s("Anna Berg"), s("Anna Berg"),
             s("named_by: {\"Anna Berg\":\"quote: this is Anna\"}\n")},
        };
        for (const Call& c : calls) {
            const QString audio = root + s("/Audio/") + s(c.stem) + s(".wav");
            const AudioFixtures::GeneratedCall generated = AudioFixtures::generatedCall(audio, AudioFixtures::turnsRecipe(c.voice, c.lines));
            home.write(s("Library/Calls/") + s(c.note), roadNote(s("Audio/") + s(c.stem) + s(".wav"), c.frontMatter, generated, c.name));
            truth.insert(s(c.stem), c.person);
        }
        // Notes the bench passes over.
        home.write(s("Library/Calls/2025-04-30 1000 Call.md"), "---\nlabel: Call Zoom\n---\n\n## Conversation\n\n**Dana** [00:00:01]: hi\n");
        home.write(s("Library/Calls/2025-04-29 1000 Call.md"),
                   "---\naudio: Audio/gone.wav\n---\n\n## Conversation\n\n**Dana** [00:00:01]: hi\n");
        home.write(s("Library/Calls/2025-04-27 1000 Call.md"),
                   "---\naudio: Audio/c1.wav\n---\n\n## Conversation\n\n**Remote 1** [00:00:01]: hi\n\n**Speaker 2** [00:00:04]: yes\n");
        const QString talk = AudioFixtures::speech(home.path() + s("/talk.wav"), s("Hello there, this is only the owner speaking."),
                                                   {16000, 1, {}});
        const QString quiet = AudioFixtures::silence(home.path() + s("/quiet.wav"), 5, {16000, 1, {}});
        AudioFixtures::twoChannel(root + s("/Audio/dead.wav"), talk, quiet);
        home.write(s("Library/Calls/2025-04-28 1000 Call.md"),
                   "---\naudio: Audio/dead.wav\n---\n\n## Conversation\n\n**Dana** [00:00:01]: hi\n");
    }
};

TEST_F(VoiceBenchRoad, BenchFilesReportAndBackfill) {
    const QString out = home.path() + s("/bench");
    const RoadRun bench = runQuilloryJob({s("-voiceBench"), root, s("12"), out});
    ASSERT_EQ(bench.exit, 0) << bench.err.toStdString();
    ASSERT_TRUE(bench.out.endsWith(s("\n\nwritten: ") + out + s("/{report.txt,samples.json,names.json}\n")))
        << bench.out.toStdString();
    EXPECT_TRUE(bench.err.contains(s("voiceBench 1/7: "))) << bench.err.toStdString();

    const QByteArray samplesBytes = roadFile(out + s("/samples.json"));
    const QString report = QString::fromUtf8(roadFile(out + s("/report.txt")));
    ASSERT_TRUE(report.startsWith(s("VOICE-BENCH\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(s("audio-missing=1"))) << report.toStdString();
    for (const char* name : {"Anna", "anna", "Bob", "Stone", "Dana", "Call.md"}) {
        EXPECT_FALSE(samplesBytes.contains(name)) << name;
        EXPECT_FALSE(report.contains(s(name))) << name;
    }

    const QJsonObject names = QJsonDocument::fromJson(roadFile(out + s("/names.json"))).object();
    EXPECT_EQ(names.value(s("P01")).toString(), s("Anna Berg")) << "the person with most samples";
    const std::vector<VoiceBench::Sample> samples = VoiceBench::decodeSamples(samplesBytes);
    QSet<QString> calls;
    for (const VoiceBench::Sample& sample : samples) {
        calls.insert(sample.call);
        EXPECT_EQ(names.value(sample.person).toString(), truth.value(sample.call)) << sample.call.toStdString();
        EXPECT_GE(sample.purity, 0.7);
        EXPECT_GE(sample.seconds, 15.0);
    }
    EXPECT_EQ(calls, (QSet<QString>{s("c1"), s("c2"), s("c3"), s("c4")}));

    const RoadRun again = runQuilloryJob({s("-voiceBench"), out + s("/samples.json")});
    ASSERT_EQ(again.exit, 0) << again.err.toStdString();
    EXPECT_FALSE(fromSamplesLine(report).isEmpty());
    EXPECT_EQ(fromSamplesLine(again.out), fromSamplesLine(report) + u'\n');

    // A backfill while another program enrols 200 voices into the same gallery.
    const QString gallery = home.path() + s("/gallery/voices.json");
    QProcess writer;
    writer.start(s(QUILLORY_VOICE_GALLERY_WRITER), {gallery, home.path() + s("/writer.jsonl"), s("w"), s("100")});
    const RoadRun backfill = runQuilloryJob({s("-voiceBackfill"), root, s("--out"), gallery});
    ASSERT_TRUE(writer.waitForFinished(600000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_EQ(backfill.exit, 0) << backfill.err.toStdString();
    EXPECT_TRUE(backfill.out.startsWith(s("VOICE-BACKFILL\nnotes scanned 8, with named remotes 7, diarized 4, wall ")))
        << backfill.out.toStdString();

    const std::optional<VoiceGallery> loaded = VoiceGalleryStore(gallery).load();
    ASSERT_TRUE(loaded);
    int written = 0;
    for (const VoiceGallery::Person& person : loaded->people) {
        for (const VoiceGallery::Sample& sample : person.samples) {
            if (sample.call.startsWith(s("w-"))) {
                ++written;
                continue;
            }
            // Only the confirmed and the hand-named voice of a minute or more.
            EXPECT_GE(sample.seconds, 60.0) << sample.call.toStdString();
            if (sample.call == s("c1")) {
                EXPECT_EQ(person.name, s("Anna Berg"));
                EXPECT_EQ(sample.via, VoiceGallery::Via::backfillConfirmed);
            } else {
                EXPECT_EQ(sample.call, s("c2"));
                EXPECT_EQ(person.name, s("Bob Stone"));
                EXPECT_EQ(sample.via, VoiceGallery::Via::backfillManual);
            }
        }
    }
    EXPECT_EQ(written, 200) << "the other program's enrolments all stay";
    EXPECT_TRUE(loaded->person(s("Anna Berg"))) << backfill.out.toStdString() << report.toStdString();
    EXPECT_TRUE(loaded->person(s("Bob Stone"))) << backfill.out.toStdString();
}

}  // namespace
