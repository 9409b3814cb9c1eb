#include "JournalRows.h"
#include "TextLiterals.h"
#include "VoiceGalleryStore.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using Sample = VoiceGallery::Sample;
using Via = VoiceGallery::Via;

Sample sample(const char* call, const char* label, std::vector<float> embedding = {1, 0}) {
    Sample x;
    x.embedding = std::move(embedding);
    x.seconds = 90;
    x.note = s("2024-05-03 1412 Call.md");
    x.call = s(call);
    x.label = s(label);
    x.channel = s("sys");
    x.via = Via::confirmed;
    x.added = s("2024-05-03T12:58:40Z");
    return x;
}

// "name: samples' calls / negatives' calls" per person, in order.
QStringList shape(const VoiceGallery& g) {
    QStringList out;
    for (const auto& p : g.people) {
        QStringList samples, negatives;
        for (const auto& x : p.samples) samples << x.call + QLatin1Char('#') + x.label;
        for (const auto& x : p.negatives) negatives << x.call + QLatin1Char('#') + x.label;
        out << p.name + s(": ") + samples.join(',') + s(" / ") + negatives.join(',');
    }
    return out;
}

TEST(VoiceGallery, MutationsKeepOneOwnerPerIdentityAndPeopleSorted) {
    VoiceGallery base;
    base.people = {{s("Ben"), {sample("c1", "Remote 1")}, {sample("c1", "Remote 1"), sample("c9", "Remote 1")}},
                   {s("Carla"), {sample("c2", "Remote 1")}, {}}};
    const struct {
        const char* name;
        std::function<void(VoiceGallery&)> change;
        QStringList shape;
    } cases[] = {
        {"enrol takes the identity from every person, keeps their negatives",
         [](VoiceGallery& g) { g.enroll(sample("c1", "Remote 1", {0, 1}), s("Anna")); },
         {s("Anna: c1#Remote 1 / "), s("Ben:  / c1#Remote 1,c9#Remote 1"), s("Carla: c2#Remote 1 / ")}},
        {"a new name is created and sorted in: Zoe before adam",
         [](VoiceGallery& g) {
             g.enroll(sample("c3", "Remote 1"), s("adam"));
             g.enroll(sample("c4", "Remote 1"), s("Zoe"));
         },
         {s("Ben: c1#Remote 1 / c1#Remote 1,c9#Remote 1"), s("Carla: c2#Remote 1 / "), s("Zoe: c4#Remote 1 / "),
          s("adam: c3#Remote 1 / ")}},
        {"enrolling where a negative was drops the negative",
         [](VoiceGallery& g) { g.enroll(sample("c9", "Remote 1"), s("Ben")); },
         {s("Ben: c1#Remote 1,c9#Remote 1 / c1#Remote 1"), s("Carla: c2#Remote 1 / ")}},
        {"same call, other label is another identity",
         [](VoiceGallery& g) { g.enroll(sample("c2", "Remote 2"), s("Ben")); },
         {s("Ben: c1#Remote 1,c2#Remote 2 / c1#Remote 1,c9#Remote 1"), s("Carla: c2#Remote 1 / ")}},
        {"a negative moves the sample out; the person stays",
         [](VoiceGallery& g) { g.addNegative(sample("c2", "Remote 1"), s("Carla")); },
         {s("Ben: c1#Remote 1 / c1#Remote 1,c9#Remote 1"), s("Carla:  / c2#Remote 1")}},
        {"a negative of someone else's sample leaves that sample",
         [](VoiceGallery& g) { g.addNegative(sample("c2", "Remote 1"), s("Dan")); },
         {s("Ben: c1#Remote 1 / c1#Remote 1,c9#Remote 1"), s("Carla: c2#Remote 1 / "), s("Dan:  / c2#Remote 1")}},
        {"a negative stands once, at the end",
         [](VoiceGallery& g) { g.addNegative(sample("c1", "Remote 1"), s("Ben")); },
         {s("Ben:  / c9#Remote 1,c1#Remote 1"), s("Carla: c2#Remote 1 / ")}},
        {"retracting the only sample removes the person",
         [](VoiceGallery& g) { EXPECT_EQ(g.retract(s("c2"), s("Remote 1"), s("Carla")).size(), 1u); },
         {s("Ben: c1#Remote 1 / c1#Remote 1,c9#Remote 1")}},
        {"retracting for nobody changes nothing",
         [](VoiceGallery& g) { EXPECT_TRUE(g.retract(s("c2"), s("Remote 1"), s("Nobody")).empty()); },
         {s("Ben: c1#Remote 1 / c1#Remote 1,c9#Remote 1"), s("Carla: c2#Remote 1 / ")}},
    };
    for (const auto& c : cases) {
        VoiceGallery g = base;
        c.change(g);
        EXPECT_EQ(shape(g), c.shape) << c.name;
    }
    EXPECT_EQ(base.sampleCount(), 2);
    EXPECT_EQ(base.negativeCount(), 2);
}

TEST(VoiceGallery, TheFileReadsBackEqualAndUnknownViaIsUnreadable) {
    VoiceGallery g;
    Sample proposed = sample("2024-05-03_1412-9F3A0C1B", "Remote 1", {0.6f, 0.8f});
    proposed.voiceProposed = true;
    proposed.note = s("a/b.md");
    g.enroll(proposed, s("Anna Lind"));
    g.addNegative(sample("c2", "Remote 2"), s("Anna Lind"));
    const QByteArray bytes = g.encode();
    EXPECT_EQ(bytes,
              QByteArray(R"({"metric":"cosine","people":[{"name":"Anna Lind","negatives":[{"added":"2024-05-03T12:58:40Z",)"
                         R"("call":"c2","channel":"sys","embedding":[1,0],"label":"Remote 2","note":"2024-05-03 1412 Call.md",)"
                         R"("seconds":90,"via":"owner-confirmed"}],"samples":[{"added":"2024-05-03T12:58:40Z",)"
                         R"("call":"2024-05-03_1412-9F3A0C1B","channel":"sys","embedding":[0.6000000238418579,0.800000011920929],)"
                         R"("label":"Remote 1","note":"a\/b.md","seconds":90,"via":"owner-confirmed","voiceProposed":true}]}],)"
                         R"("version":1})"));
    EXPECT_EQ(VoiceGallery::decode(bytes), g);
    QByteArray misspelt = bytes;
    misspelt.replace("\"via\":\"owner-confirmed\",\"voiceProposed\"", "\"via\":\"owner-confimed\",\"voiceProposed\"");
    EXPECT_THROW(VoiceGallery::decode(misspelt), VoicePrints::FileError);
}

// Each print names the features that made it, and one that could not be
// made again is marked set aside. The file stays version 1 with every key it
// had, so a file from before reads as it did and a program that does not
// know the two keys still reads a file written now.
TEST(VoiceGallery, PrintsNameTheirFeaturesAndFilesOfBothKindsRead) {
    const QByteArray before(R"({"metric":"cosine","people":[{"name":"Anna Lind","negatives":[],"samples":[)"
                            R"({"added":"2024-05-03T12:58:40Z","call":"c1","channel":"sys","embedding":[1,0],"label":"Remote 1",)"
                            R"("note":"2024-05-03 1412 Call.md","seconds":90,"via":"owner-confirmed"}]}],"version":1})");
    const VoiceGallery old = VoiceGallery::decode(before);
    ASSERT_EQ(old.sampleCount(), 1);
    EXPECT_EQ(old.people[0].samples[0].engine, std::nullopt);
    EXPECT_FALSE(old.people[0].samples[0].setAside);
    EXPECT_EQ(old.encode(), before) << "an older file is written back as it was";

    VoiceGallery now = old;
    now.people[0].samples[0].engine = s("quillory-offline-mfcc-pitch-bands-anchored-38");
    Sample aside = sample("c2", "Remote 1", {0.5f, 0.5f, 0.5f});
    aside.setAside = true;
    now.addNegative(aside, s("Anna Lind"));
    const QByteArray written = now.encode();
    EXPECT_EQ(written,
              QByteArray(R"({"metric":"cosine","people":[{"name":"Anna Lind","negatives":[{"added":"2024-05-03T12:58:40Z",)"
                         R"("call":"c2","channel":"sys","embedding":[0.5,0.5,0.5],"label":"Remote 1","note":"2024-05-03 1412 Call.md",)"
                         R"("seconds":90,"setAside":true,"via":"owner-confirmed"}],"samples":[{"added":"2024-05-03T12:58:40Z",)"
                         R"("call":"c1","channel":"sys","embedding":[1,0],"engine":"quillory-offline-mfcc-pitch-bands-anchored-38",)"
                         R"("label":"Remote 1","note":"2024-05-03 1412 Call.md","seconds":90,"via":"owner-confirmed"}]}],)"
                         R"("version":1})"));
    EXPECT_EQ(VoiceGallery::decode(written), now);

    for (const char* wrong : {R"("engine":38)", R"("setAside":"yes")"}) {
        QByteArray bad = before;
        bad.replace(R"("via":)", QByteArray(wrong) + R"(,"via":)");
        EXPECT_THROW(VoiceGallery::decode(bad), VoicePrints::FileError) << wrong;
    }
}

class VoiceGalleryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString gallery = dir.filePath(s("Quillory/voice-gallery.json"));
    QString journal = dir.filePath(s("journal.jsonl"));
    VoiceGalleryStore store{gallery, journal};

    QByteArray bytes() const {
        QFile f(gallery);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void put(const QByteArray& content) {
        QDir().mkpath(QFileInfo(gallery).absolutePath());
        QFile f(gallery);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void enrolOne() { store.update([](VoiceGallery& g) { g.enroll(sample("c1", "Remote 1"), s("Anna")); }); }
};

TEST_F(VoiceGalleryStoreTest, AMissingFileIsAnEmptyGalleryAndANoChangeUpdateWritesNothing) {
    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, VoiceGallery{});
    EXPECT_TRUE(store.update([](VoiceGallery& g) { g.retract(s("c1"), s("Remote 1"), s("Anna")); }));
    EXPECT_FALSE(QFile::exists(gallery));
    EXPECT_TRUE(store.update([](VoiceGallery& g) { g.enroll(sample("c1", "Remote 1"), s("Anna")); }));
    EXPECT_EQ(store.load()->sampleCount(), 1);
    EXPECT_FALSE(QFile::exists(journal));
}

TEST_F(VoiceGalleryStoreTest, UnreadableFilesKeepTheirBytesAndAreJournaled) {
    const QByteArray good = [] {
        VoiceGallery g;
        g.enroll(sample("c0", "Remote 1"), s("Ben"));
        return g.encode();
    }();
    QByteArray v2 = good;
    v2.replace("\"version\":1", "\"version\":2");
    QByteArray badVia = good;
    badVia.replace("owner-confirmed", "owner-confimed");
    const struct {
        const char* name;
        QByteArray content;
        const char* field;
        const char* value;
    } cases[] = {
        {"version 2", v2, "reason", "version 2"},
        {"zero bytes", "", "error", nullptr},
        {"unknown via", badVia, "error", nullptr},
        {"not JSON", "{\"metric\":", "error", nullptr},
    };
    for (const auto& c : cases) {
        QFile::remove(journal);
        put(c.content);
        EXPECT_FALSE(store.load()) << c.name;
        EXPECT_FALSE(store.update([](VoiceGallery& g) { g.enroll(sample("c1", "Remote 1"), s("Anna")); })) << c.name;
        EXPECT_EQ(bytes(), c.content) << c.name;
        const auto rows = journalRows(journal, s("voice-gallery-unreadable"));
        ASSERT_EQ(rows.size(), 2) << c.name;
        if (c.value)
            EXPECT_EQ(rows[0].value(s(c.field)).toString(), s(c.value)) << c.name;
        else
            EXPECT_FALSE(rows[0].value(s(c.field)).toString().isEmpty()) << c.name;
    }
}

TEST_F(VoiceGalleryStoreTest, AFailedWriteKeepsTheOldFileAndIsJournaled) {
    enrolOne();
    const QByteArray before = bytes();
    EXPECT_FALSE(store.update([](VoiceGallery& g) { g.enroll(sample("c2", "Remote 1", {std::nanf(""), 0}), s("Ben")); }));
    EXPECT_EQ(bytes(), before);

    // A folder that cannot be made: a plain file stands where it should be.
    const QString blocker = dir.filePath(s("plain"));
    QFile(blocker).open(QIODevice::WriteOnly);
    const VoiceGalleryStore blocked(blocker + s("/voice-gallery.json"), journal);
    EXPECT_FALSE(blocked.update([](VoiceGallery& g) { g.enroll(sample("c3", "Remote 1"), s("Ben")); }));

    const auto rows = journalRows(journal, s("voice-gallery-write-failed"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(s("error")).toString(), s("a number is not finite"));
}

TEST_F(VoiceGalleryStoreTest, TwoProcessesOfTwoThreadsLoseNoSample) {
    const int perThread = 100;
    std::atomic<bool> done{false};
    std::atomic<int> failedLoads{0};
    std::thread reader([&] {
        while (!done) {
            if (!store.load()) ++failedLoads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // leave the writers the processor
        }
    });
    QProcess first, second;
    const QString writer = s(QUILLORY_VOICE_GALLERY_WRITER);
    first.start(writer, {gallery, journal, s("a"), QString::number(perThread)});
    second.start(writer, {gallery, journal, s("b"), QString::number(perThread)});
    // A time-out only, generous for loaded machines and sanitizer builds.
    const bool finished = first.waitForFinished(600000) && second.waitForFinished(600000);
    done = true;
    reader.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sampleCount(), 4 * perThread);
    EXPECT_EQ(failedLoads, 0);
}

}  // namespace
