// A voice gallery written before the voice prints last changed, and the
// recordings of its calls: at start its prints are made again as a call run
// makes them today, so a known voice is proposed again; prints that cannot
// be made again are set aside once and for good.

#include "AtomicFile.h"
#include "CallPipeline.h"
#include "Frontmatter.h"
#include "GeneratedCall.h"
#include "JournalRows.h"
#include "QuilloryPaths.h"
#include "Settings.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceGalleryRefresh.h"
#include "VoiceGalleryStore.h"
#include "VoiceMemory.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

// A print format of earlier features, one value shorter than today's.
const QString kEarlierEngine = s("quillory-offline-mfcc-pitch-bands-37");

QString stamp(double seconds) {
    const int whole = int(seconds);
    return QString::asprintf("%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
}

// The same voice's print of earlier features: the features without the anchor.
std::vector<float> earlierPrint(const std::vector<float>& today) {
    return VoicePrints::unit(std::vector<float>(today.begin(), today.end() - 1));
}

class VoiceGalleryRefreshRun : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
    VoiceGalleryRefresh::Places places{root, QuilloryPaths::rawTranscriptDir(), home.path() + s("/voice-gallery.json"),
                                       home.path() + s("/journal.jsonl")};
    VoiceMemory::Env env{places.transcriptsDir, places.galleryURL, {s("Jan"), s("Jan Kowalski")}, places.journal};
    VoiceGalleryStore store{places.galleryURL, places.journal};
    const QString today = OfflineDiarizer::engineName();

    void SetUp() override {
        QDir().mkpath(QuilloryPaths::audioDir());
        home.write(s("Library/EntityAliases.md"), "# Quillory Entity Aliases\n\n## People\n\n- anna -> Anna Lind\n");
    }
    void TearDown() override { CallPipeline::shared().setDiarizerFactory({}); }

    QString recording(const QString& stem) const { return QuilloryPaths::audioDir() + u'/' + stem + s(".m4a"); }

    // A filed call and its note, the remote side's turns under `name`; its
    // voices as a call run makes them today.
    std::vector<VoicePrints::Voice> call(const QString& stem, const QString& voice, int lines, const QString& name,
                                         int first = 0) {
        const AudioFixtures::GeneratedCall made = AudioFixtures::generatedCall(recording(stem), AudioFixtures::turnsRecipe(voice, lines, first));
        QString text = s("---\ntype: call\nstatus: analyzed\naudio: ") + stem + s(".m4a\n---\n\n# Call\n\n## Conversation\n\n");
        for (const AudioFixtures::PlacedLine& line : made.lines)
            text += s("**") + (line.owner ? s("Jan") : name) + s("** [") + stamp(line.start) + s("]: ") + line.text + s("\n\n");
        home.write(s("Library/Calls/") + stem + s(" Call.md"), text.toUtf8());
        const auto voices = CallPipeline::shared().callVoices(recording(stem), s("sys"));
        return voices.value_or(std::vector<VoicePrints::Voice>{});
    }
    void sidecar(const QString& stem, std::vector<VoicePrints::Voice> voices, const QString& engine) {
        VoicePrints::DiarizerSettings settings;
        settings.engine = engine;
        ASSERT_TRUE(VoicePrints::persist(VoicePrints::Sidecar(stem + s(".m4a"), s("2025-05-04T10:00:00Z"), settings, voices),
                                         places.transcriptsDir, places.journal));
    }
    static std::vector<VoicePrints::Voice> earlier(std::vector<VoicePrints::Voice> voices) {
        for (VoicePrints::Voice& v : voices) v.embedding = earlierPrint(v.embedding);
        return voices;
    }
    static VoiceGallery::Sample print(const QString& call, const VoicePrints::Voice& voice, VoiceGallery::Via via) {
        VoiceGallery::Sample x;
        x.embedding = voice.embedding;
        x.seconds = std::max(65.0, voice.seconds);
        x.note = call + s(" Call.md");
        x.call = call;
        x.label = voice.label;
        x.channel = voice.channel;
        x.via = via;
        x.added = s("2025-05-04T10:30:00Z");
        return x;
    }
    QByteArray galleryBytes() const { return AtomicFile::read(places.galleryURL).value_or(QByteArray("<missing>")); }
    VoiceGallery gallery() const { return store.load().value_or(VoiceGallery{}); }
    QList<QJsonObject> rows(const char* event) const { return journalRows(*places.journal, s(event)); }
};

// The voice that speaks most of the remote side (the diarizer may give a
// few of its sentences a voice of their own).
VoicePrints::Voice longest(const std::vector<VoicePrints::Voice>& voices) {
    EXPECT_FALSE(voices.empty());
    if (voices.empty()) return {};
    return *std::max_element(voices.begin(), voices.end(),
                             [](const VoicePrints::Voice& a, const VoicePrints::Voice& b) { return a.seconds < b.seconds; });
}

TEST_F(VoiceGalleryRefreshRun, AGalleryOfEarlierPrintsIsCarriedForwardOnce) {
    // Anna is known by a long call (taken by the backfill, no sidecar kept) and
    // a short one; Cleo's voice was dismissed as Anna; one recording is gone;
    // one library folder is not there; Cleo's print of that call is of
    // today's length but names no engine (the earlier build's backfill): it
    // may be of other features, and is made again too.
    const VoicePrints::Voice annaLong = longest(call(s("c1"), AudioFixtures::kRemoteVoiceA, 18, s("Anna Lind")));
    const std::vector<VoicePrints::Voice> bobs = call(s("c2"), AudioFixtures::kRemoteVoiceB, 14, s("Cleo"));
    const VoicePrints::Voice bob = longest(bobs);
    const std::vector<VoicePrints::Voice> annaShorts = call(s("c3"), AudioFixtures::kRemoteVoiceA, 4, s("anna"));
    const VoicePrints::Voice annaShort = longest(annaShorts);
    VoicePrints::Voice backfilled = bob;
    std::reverse(backfilled.embedding.begin(), backfilled.embedding.end());
    ASSERT_GE(annaLong.seconds, VoiceMemory::gateSeconds);
    ASSERT_GE(bob.seconds, VoiceMemory::gateSeconds);
    ASSERT_LT(annaShort.seconds, VoiceMemory::gateSeconds);
    sidecar(s("c2"), earlier(bobs), kEarlierEngine);
    sidecar(s("c3"), earlier(annaShorts), kEarlierEngine);
    home.write(s("Library/Calls/c4 Call.md"), "---\naudio: c4.m4a\n---\n\n## Conversation\n\n**Anna Lind** [00:00:01]: hi\n");
    home.write(s("Library/Calls/c7 Call.md"),
               "---\naudio: Elsewhere/c7.m4a\n---\n\n## Conversation\n\n**Dana** [00:00:01]: hi\n");
    using Via = VoiceGallery::Via;
    VoiceGallery before;
    before.enroll(print(s("c1"), earlier({annaLong})[0], Via::backfillConfirmed), s("Anna Lind"));
    before.enroll(print(s("c3"), earlier({annaShort})[0], Via::confirmed), s("Anna Lind"));
    before.enroll(print(s("c4"), earlier({annaShort})[0], Via::confirmed), s("Anna Lind"));
    before.addNegative(print(s("c2"), earlier({bob})[0], Via::dismissed), s("Anna Lind"));
    before.enroll(print(s("c2"), backfilled, Via::backfillConfirmed), s("Cleo"));
    before.enroll(print(s("c7"), earlier({annaShort})[0], Via::renamed), s("Dana"));
    ASSERT_TRUE(store.update([&](VoiceGallery& g) { g = before; }));

    // Today's call of Anna: on the earlier prints nobody is proposed, and every run says why.
    const std::vector<VoicePrints::Voice> todays = call(s("c6"), AudioFixtures::kRemoteVoiceA, 18, s("Remote 1"), 3);
    sidecar(s("c6"), todays, today);
    const QString todaysNote = root + s("/Calls/c6 Call.md");
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(todaysNote, std::nullopt, env), 0);
    EXPECT_EQ(rows("voice-gallery-stale-prints").size(), 1);

    const VoiceGalleryRefresh::Outcome outcome =
        VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims);
    EXPECT_EQ(outcome, (VoiceGalleryRefresh::Outcome{3, 2, 1}));

    const VoiceGallery after = gallery();
    const VoiceGallery::Person* anna = after.person(s("Anna Lind"));
    ASSERT_TRUE(anna);
    ASSERT_EQ(anna->samples.size(), 3u);
    const VoiceGallery::Sample& remade = anna->samples[0];
    EXPECT_EQ(remade.call, s("c1"));
    EXPECT_EQ(remade.engine, today);
    EXPECT_EQ(int(remade.embedding.size()), VoiceClassStats::kPrintDims);
    EXPECT_GE(remade.seconds, VoiceMemory::gateSeconds);
    EXPECT_EQ(remade.via, Via::backfillConfirmed);
    EXPECT_EQ(remade.added, s("2025-05-04T10:30:00Z"));
    for (int i : {1, 2}) {
        EXPECT_TRUE(anna->samples[size_t(i)].setAside) << anna->samples[size_t(i)].call.toStdString();
        EXPECT_EQ(anna->samples[size_t(i)].embedding, before.person(s("Anna Lind"))->samples[size_t(i)].embedding);
    }
    ASSERT_EQ(anna->negatives.size(), 1u);
    EXPECT_EQ(anna->negatives[0].engine, today);
    EXPECT_EQ(int(anna->negatives[0].embedding.size()), VoiceClassStats::kPrintDims);
    EXPECT_EQ(after.person(s("Cleo"))->samples[0].engine, today);
    EXPECT_EQ(after.person(s("Cleo"))->samples[0].embedding, bob.embedding) << "made again from its recording";
    EXPECT_EQ(after.person(s("Dana"))->samples[0], before.person(s("Dana"))->samples[0]) << "its library folder may come back";

    // Anna is proposed again, and the prints set aside are not reported.
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(todaysNote, std::nullopt, env), 1);
    const QString proposed = *AtomicFile::readText(todaysNote);
    EXPECT_EQ(Frontmatter::value(proposed, s("unconfirmed_speakers")), s("[Remote 1: Anna Lind]"));
    EXPECT_TRUE(VoiceMemory::provenance(proposed).value(s("Remote 1: Anna Lind")).endsWith(s("(1 sample)")));
    ASSERT_EQ(rows("voice-gallery-stale-prints").size(), 2) << "Dana's print waits for its recording";
    EXPECT_EQ(rows("voice-gallery-stale-prints").back().value(s("samples")).toInt(), 1);

    // The next start finds nothing to make again and writes nothing.
    const QByteArray written = galleryBytes();
    EXPECT_TRUE(written.contains(R"("version":1)"));
    EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims),
              (VoiceGalleryRefresh::Outcome{0, 0, 1}));
    EXPECT_EQ(galleryBytes(), written);
    // An empty folder in its place is a mount point without its drive.
    QDir().mkpath(root + s("/Elsewhere"));
    EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims),
              (VoiceGalleryRefresh::Outcome{0, 0, 1}));
    EXPECT_EQ(galleryBytes(), written);
    home.write(s("Library/Elsewhere/c8.m4a"), "another recording");
    EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims),
              (VoiceGalleryRefresh::Outcome{0, 1, 0}))
        << "with its folder there and the recording not, Dana's print goes";
    EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims),
              (VoiceGalleryRefresh::Outcome{}));
}

// Asks for a stop as it begins its n-th channel, then diarizes as the offline diarizer does.
class StoppingDiarizer final : public SpeakerDiarizer {
public:
    StoppingDiarizer(const DiarizerConfig& config, std::stop_source stop, std::shared_ptr<std::atomic<int>> calls, int at)
        : m_inner(config), m_stop(std::move(stop)), m_calls(std::move(calls)), m_at(at) {}
    Diarization process(const std::vector<float>& samples) override { return m_inner.process(samples); }
    Diarization process(size_t total, const VoiceFeatures::SampleReader& read) override {
        if (++*m_calls == m_at) m_stop.request_stop();
        return m_inner.process(total, read);
    }

private:
    OfflineDiarizer m_inner;
    std::stop_source m_stop;
    std::shared_ptr<std::atomic<int>> m_calls;
    int m_at;
};

// The start-up thread runs at a low priority, and so do the tools it starts:
// on a busy machine they are slow to give anything. A quit ends them at once
// instead of waiting for them, and the print waits for the next start.
TEST_F(VoiceGalleryRefreshRun, AStopEndsToolsThatAreSlowToAnswer) {
    const VoicePrints::Voice anna = longest(call(s("c1"), AudioFixtures::kRemoteVoiceA, 18, s("Anna Lind")));
    VoiceGallery before;
    before.enroll(print(s("c1"), earlier({anna})[0], VoiceGallery::Via::confirmed), s("Anna Lind"));
    for (const QString& tool : {s("ffprobePath"), s("ffmpegPath")}) {
        SCOPED_TRACE(tool.toStdString());
        ASSERT_TRUE(store.update([&](VoiceGallery& g) { g = before; }));
        const QString started = home.path() + s("/started-") + tool;
        const QString slow = home.write(s("slow-") + tool, ("#!/bin/sh\ntouch '" + started + "'\nexec sleep 600\n").toUtf8());
        QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Settings::standard().set(tool, slow);
        QElapsedTimer clock;
        {
            VoiceGalleryRefresh refresh;
            refresh.start(places);
            for (int i = 0; i < 2000 && !QFile::exists(started); ++i) QThread::msleep(10);
            ASSERT_TRUE(QFile::exists(started));
            clock.start();
            refresh.stop();
        }
        // The probe's limit is thirty seconds, the decode's a minute.
        EXPECT_LT(clock.elapsed(), 25'000);
        Settings::standard().remove(tool);
        EXPECT_EQ(gallery().person(s("Anna Lind"))->samples[0], before.person(s("Anna Lind"))->samples[0]);
    }
}

// A quit ends the run inside a call: the gallery on disk is whole, the calls
// done so far are in it, and the next start does the rest.
TEST_F(VoiceGalleryRefreshRun, AStopLeavesAWholeGalleryAndTheNextStartGoesOn) {
    const VoicePrints::Voice anna = longest(call(s("c1"), AudioFixtures::kRemoteVoiceA, 18, s("Anna Lind")));
    const VoicePrints::Voice bob = longest(call(s("c2"), AudioFixtures::kRemoteVoiceB, 14, s("Bob Stone")));
    ASSERT_GE(std::min(anna.seconds, bob.seconds), VoiceMemory::gateSeconds);
    using Via = VoiceGallery::Via;
    VoiceGallery before;
    before.enroll(print(s("c1"), earlier({anna})[0], Via::confirmed), s("Anna Lind"));
    before.enroll(print(s("c2"), earlier({bob})[0], Via::confirmed), s("Bob Stone"));
    ASSERT_TRUE(store.update([&](VoiceGallery& g) { g = before; }));

    // Stopped as the first call's channel is diarized, then as the second's is.
    for (int at : {1, 2}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(store.update([&](VoiceGallery& g) { g = before; }));
        std::stop_source quit;
        auto calls = std::make_shared<std::atomic<int>>(0);
        CallPipeline::shared().setDiarizerFactory([&](const DiarizerConfig& config) {
            return std::make_shared<StoppingDiarizer>(config, quit, calls, at);
        });
        const auto stopped = VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims, quit.get_token());
        EXPECT_EQ(stopped, (VoiceGalleryRefresh::Outcome{at - 1, 0, 3 - at}));
        EXPECT_EQ(*calls, at);
        const VoiceGallery held = gallery();
        EXPECT_EQ(held.person(s("Anna Lind"))->samples[0].engine == today, at == 2);
        EXPECT_EQ(held.person(s("Bob Stone"))->samples[0], before.person(s("Bob Stone"))->samples[0]);
    }
    CallPipeline::shared().setDiarizerFactory({});
    EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), today, VoiceClassStats::kPrintDims),
              (VoiceGalleryRefresh::Outcome{1, 0, 0}));
    EXPECT_EQ(gallery().person(s("Bob Stone"))->samples[0].engine, today);

    // The start-up thread stopped at once leaves a gallery whose every print is as it was or made again.
    ASSERT_TRUE(store.update([&](VoiceGallery& g) { g = before; }));
    {
        VoiceGalleryRefresh refresh;
        refresh.start(places);
        refresh.stop();
    }
    const VoiceGallery held = gallery();
    for (const VoiceGallery::Person& person : held.people) {
        const VoiceGallery::Sample& x = person.samples.at(0);
        EXPECT_TRUE(x == before.person(person.name)->samples[0] || x.engine == today) << person.name.toStdString();
    }
}

}  // namespace
