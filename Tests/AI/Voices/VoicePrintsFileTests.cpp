#include "JournalRows.h"
#include "TextLiterals.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using VoicePrints::Sidecar;
using VoicePrints::Voice;

Sidecar goldenSidecar() {
    Voice mic{s("Mic"), s("mic"), 61.5, 2, {s("1")}, {{0, 1}, {2.13, 60.5}}, true, {1.0f, 0.0f}};
    Voice remote{s("Remote 1"), s("sys"), 15, 1, {s("10"), s("9")}, {{1.5, 16.5}}, std::nullopt, {0.6f, 0.8f}};
    VoicePrints::DiarizerSettings diarizer{s("offline/v1"), 0.7, std::nullopt, 4, double(15.0f), double(0.85f)};
    return Sidecar(s("2024-05-03_1412-9F3A0C1B.m4a"), s("2024-05-03T12:58:40Z"), diarizer, {mic, remote});
}

TEST(VoicePrintsFile, GoldenSidecarBytesReadBackEqual) {
    const QByteArray golden =
        R"({"audio":"2024-05-03_1412-9F3A0C1B.m4a","created":"2024-05-03T12:58:40Z","diarizer":{"clusteringThreshold":0.7,)"
        R"("engine":"offline\/v1","maxSpeakers":4,"mergeDistance":0.8500000238418579,"minClusterSeconds":15},"dims":2,)"
        R"("metric":"cosine","version":1,"voices":[{"channel":"mic","clusters":["1"],"embedding":[1,0],"inTranscript":true,)"
        R"("label":"Mic","seconds":61.5,"segments":2,"spans":[[0,1],[2.13,60.5]]},{"channel":"sys","clusters":["10","9"],)"
        R"("embedding":[0.6000000238418579,0.800000011920929],"label":"Remote 1","seconds":15,"segments":1,)"
        R"("spans":[[1.5,16.5]]}]})";
    const QByteArray bytes = VoicePrints::encode(goldenSidecar());
    EXPECT_EQ(bytes, golden);
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_EQ(VoicePrints::decode(bytes), goldenSidecar());
}

TEST(VoicePrintsFile, ANumberThatIsNotFiniteIsNeverWritten) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Sidecar sidecar = goldenSidecar();
        sidecar.voices[1].embedding[0] = bad;
        EXPECT_THROW(VoicePrints::encode(sidecar), VoicePrints::FileError);
        sidecar = goldenSidecar();
        sidecar.voices[0].seconds = double(bad);
        EXPECT_THROW(VoicePrints::encode(sidecar), VoicePrints::FileError);
    }
}

TEST(VoicePrintsFile, DecodingNeedsEveryRequiredKeyOfItsType) {
    const QByteArray good = VoicePrints::encode(goldenSidecar());
    const struct {
        const char* name;
        QByteArray from;
        QByteArray to;
        bool ok;
    } cases[] = {
        {"unknown keys are ignored", R"("dims":2)", R"("dims":2,"extra":[null])", true},
        {"optional keys may be null", R"("maxSpeakers":4)", R"("maxSpeakers":null,"minSpeakers":null)", true},
        {"version is not checked", R"("version":1)", R"("version":7)", true},
        {"missing audio", R"("audio":"2024-05-03_1412-9F3A0C1B.m4a",)", "", false},
        {"dims as text", R"("dims":2)", R"("dims":"2")", false},
        {"a fractional integer", R"("segments":2)", R"("segments":2.5)", false},
        {"an embedding of text", R"("embedding":[1,0])", R"("embedding":["1",0])", false},
        {"a span of three", R"([[0,1],)", R"([[0,1,2],)", false},
        {"inTranscript as text", R"("inTranscript":true)", R"("inTranscript":"yes")", false},
        {"a null required key", R"("seconds":15,)", R"("seconds":null,)", false},
    };
    for (const auto& c : cases) {
        QByteArray bytes = good;
        ASSERT_TRUE(bytes.contains(c.from)) << c.name;
        bytes.replace(c.from, c.to);
        if (c.ok)
            EXPECT_NO_THROW(VoicePrints::decode(bytes)) << c.name;
        else
            EXPECT_THROW(VoicePrints::decode(bytes), VoicePrints::FileError) << c.name;
    }
    EXPECT_THROW(VoicePrints::decode("[]"), VoicePrints::FileError);
    EXPECT_THROW(VoicePrints::decode("{"), VoicePrints::FileError);
    EXPECT_THROW(VoicePrints::decode(""), VoicePrints::FileError);
}

TEST(VoicePrintsFile, SidecarNamesFollowTheRecordingStem) {
    const struct {
        const char* audio;
        const char* name;
    } cases[] = {
        {"2024-05-03_1412-9F3A0C1B.m4a", "2024-05-03_1412-9F3A0C1B.voices.json"},
        {"Calls/a.b.m4a", "a.b.voices.json"},
        {"/x/y/noext", "noext.voices.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoicePrints::sidecarURL(s(c.audio), s("/t/Transcripts")), s("/t/Transcripts/") + s(c.name)) << c.audio;
}

TEST(VoicePrintsFile, PersistWritesJournalsAndKeepsTheOldFileOnFailure) {
    QTemporaryDir dir;
    const QString journal = dir.filePath(s("journal.jsonl"));
    const QString transcripts = dir.filePath(s("Audio/../Transcripts"));

    Sidecar empty = goldenSidecar();
    empty.voices.clear();
    EXPECT_FALSE(VoicePrints::persist(empty, transcripts, journal));
    EXPECT_FALSE(QDir(transcripts).exists());
    EXPECT_FALSE(QFile::exists(journal));

    const auto written = VoicePrints::persist(goldenSidecar(), transcripts, journal);
    ASSERT_TRUE(written);
    QFile file(*written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    EXPECT_EQ(VoicePrints::decode(first), goldenSidecar());
    const auto kept = journalRows(journal, s("voices-kept"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].value(s("audio")).toString(), s("2024-05-03_1412-9F3A0C1B.m4a"));
    EXPECT_EQ(kept[0].value(s("voices")).toInt(), 2);
    EXPECT_EQ(kept[0].value(s("dims")).toInt(), 2);

    Sidecar bad = goldenSidecar();
    bad.voices[0].embedding[0] = std::nanf("");
    EXPECT_FALSE(VoicePrints::persist(bad, transcripts, journal));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), first);
    file.close();

    const QString blocked = dir.filePath(s("plain-file"));
    QFile(blocked).open(QIODevice::WriteOnly);
    EXPECT_FALSE(VoicePrints::persist(goldenSidecar(), blocked + s("/sub"), journal));
    const auto failed = journalRows(journal, s("voices-write-failed"));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].value(s("error")).toString(), s("a number is not finite"));
    EXPECT_FALSE(failed[1].value(s("error")).toString().isEmpty());
}

}  // namespace
