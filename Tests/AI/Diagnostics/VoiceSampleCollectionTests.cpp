// Turning past call notes into voice bench samples.
#include "VoiceBench.h"

#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "GeneratedCall.h"
#include "ManualClock.h"
#include "NoteParser.h"
#include "QuilloryPaths.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceGalleryStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

QString collectionNote(const char* frontMatter) {
    return s("---\naudio: a.m4a\n") + s(frontMatter) + s("\n---\n\n## Conversation\n\n**Anna Berg** [00:00:01]: hi\n");
}

TEST(VoiceSampleCollection, EvidenceOfANameAsWritten) {
    using E = VoiceBench::Evidence;
    struct Case {
        const char* name;
        const char* frontMatter;
        const char* speaker;
        E expected;
    } cases[] = {
        {"confirmed, with the label it had before", R"j(named_by: {"Anna Berg":"confirmed by owner (was Remote 1)"})j",
         "Anna Berg", E::ownerConfirmed},
        {"any other reason, even when the analysis listed the name",
         "named_by: {\"Anna Berg\":\"quote: I'm Anna\"}\nparticipants_auto: [Anna Berg]", "Anna Berg", E::quoteGrounded},
        {"the reason's case matters", R"j(named_by: {"Anna Berg":"Confirmed by owner"})j", "Anna Berg", E::quoteGrounded},
        {"only the analysis's list", "participants_auto: [Bob, Anna Berg]", "Anna Berg", E::modelNamed},
        {"typed by the owner", "participants_auto: [Bob]", "Anna Berg", E::manual},
        {"keys compare exactly", R"j(named_by: {"anna berg":"confirmed by owner"})j", "Anna Berg", E::manual},
        {"a map that is not all strings counts as none", R"j(named_by: {"Anna Berg":"confirmed by owner","x":1})j",
         "Anna Berg", E::manual},
        {"a map that is not JSON", "named_by: Anna Berg", "Anna Berg", E::manual},
    };
    for (const Case& c : cases) {
        const QString note = collectionNote(c.frontMatter);
        const QStringList participants = NoteParser::listInline(note, s("participants_auto"));
        EXPECT_EQ(VoiceBench::evidence(s(c.speaker), VoiceBench::namedBy(note), participants), c.expected) << c.name;
    }
}

TEST(VoiceSampleCollection, GateOfAVoice) {
    using G = VoiceBench::Gate;
    const VoiceBench::Owner owner{s("Jan"), s("Jan Kowalski")};
    struct Case {
        const char* name;
        std::optional<QString> speaker;
        double share;
        double seconds;
        G expected;
    } cases[] = {
        {"no overlapped turn", std::nullopt, 0, 90, G::noTurns},
        {"the owner's full name, long and pure", s("Jan Kowalski"), 1, 90, G::notRemote},
        {"a placeholder", s("Remote 2"), 1, 90, G::notRemote},
        {"14.9 s, however pure", s("Anna"), 1, 14.9, G::tooShort},
        {"exactly 15 s at exactly 0.7", s("Anna"), 0.7, 15.0, G::kept},
        {"just under 0.7", s("Anna"), 0.6999, 15.0, G::impure},
        {"short and impure: too short first", s("Anna"), 0.2, 3, G::tooShort},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceBench::gate({c.speaker, c.share}, c.seconds, owner), c.expected) << c.name;
    }
}

TEST(VoiceSampleCollection, LanguageNeedsTwentyWords) {
    const QString nineteen = s("we checked every detail with the whole team again this morning and everything looks "
                               "ready for the next step");
    struct Case {
        const char* name;
        QStringList texts;
        std::optional<QString> expected;
    } cases[] = {
        {"nineteen words", {nineteen}, std::nullopt},
        {"nineteen words and blanks", {nineteen, s("  "), QString()}, std::nullopt},
        {"twenty over two turns", {nineteen, s("of")}, s("en")},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CallPipeline::language(c.texts), c.expected) << c.name;
}

// Answers each diarization from a queue filled by the test; an empty entry throws.
class QueuedVoiceDiarizer final : public SpeakerDiarizer {
public:
    struct Queue {
        std::mutex lock;
        std::deque<std::optional<Diarization>> answers;
        int calls = 0;
    };
    explicit QueuedVoiceDiarizer(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}
    Diarization process(const std::vector<float>&) override {
        std::lock_guard guard(m_queue->lock);
        ++m_queue->calls;
        if (m_queue->answers.empty()) throw std::runtime_error("no answer scripted");
        const std::optional<Diarization> answer = m_queue->answers.front();
        m_queue->answers.pop_front();
        if (!answer) throw std::runtime_error("the diarizer failed");
        return *answer;
    }

private:
    std::shared_ptr<Queue> m_queue;
};

struct QueuedVoice {
    const char* id;
    std::vector<std::pair<float, float>> spans;
    std::vector<float> centroid;
};

Diarization queuedDiarization(const std::vector<QueuedVoice>& voices) {
    Diarization d;
    std::map<QString, std::vector<float>> speakers;
    for (const QueuedVoice& v : voices) {
        speakers[s(v.id)] = v.centroid;
        for (const auto& [start, end] : v.spans) d.segments.push_back({QUuid::createUuid(), s(v.id), v.centroid, start, end, 1});
    }
    std::stable_sort(d.segments.begin(), d.segments.end(),
                     [](const DiarizedSegment& a, const DiarizedSegment& b) { return a.start < b.start; });
    d.speakers = speakers;
    return d;
}

// A library of call notes over two-second recordings, and the shared
// pipeline with a queued diarizer for the test's length.
class VoiceLibrary : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
    VoiceBench::Owner owner{s("Jan"), s("Jan Kowalski")};
    std::shared_ptr<QueuedVoiceDiarizer::Queue> queue = std::make_shared<QueuedVoiceDiarizer::Queue>();
    QStringList progress;

    static QString aliveAudio() { return audioFixture(true); }
    static QString deadAudio() { return audioFixture(false); }

    void SetUp() override {
        QDir().mkpath(root + s("/Calls"));
        CallPipeline::shared().setDiarizerFactory(
            [q = queue](const DiarizerConfig&) { return std::make_shared<QueuedVoiceDiarizer>(q); });
    }
    void TearDown() override { CallPipeline::shared().setDiarizerFactory({}); }

    void note(const char* name, const QByteArray& text) { home.write(s("Library/Calls/") + s(name), text); }
    void recording(const QString& path, bool alive) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(alive ? aliveAudio() : deadAudio(), path));
    }
    CallPipeline::VoiceProgress sink() {
        return [this](const QString& line) { progress << line; };
    }

private:
    static QString audioFixture(bool alive) {
        static QTemporaryDir folder;
        static std::once_flag once;
        std::call_once(once, [] {
            AudioFixtures::Format format{16000, 1, {}};
            const QString tone = AudioFixtures::sine(folder.filePath(s("tone.wav")), 440, 0.3, 2, format);
            const QString quiet = AudioFixtures::silence(folder.filePath(s("quiet.wav")), 2, format);
            AudioFixtures::twoChannel(folder.filePath(s("alive.wav")), quiet, tone);
            AudioFixtures::twoChannel(folder.filePath(s("dead.wav")), tone, quiet);
        });
        return folder.filePath(alive ? s("alive.wav") : s("dead.wav"));
    }
};

const char* kBobTalk = "we checked every detail with the whole team again this morning and everything looks ready "
                       "for the next step of the plan";

class VoiceCollectionWalk : public VoiceLibrary {
protected:
    void SetUp() override {
        VoiceLibrary::SetUp();
        home.write(s("Library/EntityAliases.md"), "# Quillory Entity Aliases\n\n## People\n\n- anna -> Anna Berg\n");
        note("2025-03-07 0900 Call.md",
             QByteArray("---\naudio: Audio/n1.wav\nlabel: Call Zoom\n"
                        "named_by: {\"Bob Stone\":\"confirmed by owner (was Remote 2)\"}\n---\n\n## Conversation\n\n"
                        "**anna** [00:00:00]: Hello there\n\n**Jan** [00:00:20]: Hi\n\n**Bob Stone** [00:00:30]: ") +
                 kBobTalk +
                 "\n\n**Jan** [00:00:45]: ok\n\n**Cleo** [00:01:00]: one\n\n**Dora** [00:01:20]: two\n\n"
                 "**Jan** [00:02:00]: bye\n");
        note("2025-03-06 0900 Call.md", "---\naudio: Audio/gone.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("2025-03-05 1000 Call.md", "---\naudio: ../../outside.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("2025-03-05 0900 Call.md", "---\nlabel: Call Meet\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("2025-03-04 0900 Call.md", "---\naudio: Audio/n4.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("2025-03-03 0900 Call.md",
             "---\naudio: Audio/n5.wav\n---\n\n## Conversation\n\n**Remote 1** [00:00:00]: a\n\n**Speaker 2** "
             "[00:00:05]: b\n\n**Jan** [00:00:09]: c\n\n**Unknown** [00:00:12]: d\n");
        note("2025-03-02 0900 Call.md",
             "---\naudio: n6.wav\nparticipants_auto: [Cleo]\n---\n\n## Conversation\n\n**Jan Kowalski** [00:00:00]: "
             "a\n\n**Remote 1** [00:00:30]: b\n\n**Cleo** [00:00:40]: c\n\n**Jan** [00:01:00]: d\n");
        note("2025-03-01 0900 Call.md", "---\naudio: Audio/n7.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("2025-02-01 0900 Call.md", "---\naudio: Audio/n1.wav\n---\n\n## Conversation\n\n**Anna \xff** [00:00:00]: hi\n");
        note("notes.MD", "## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        note("readme.txt", "## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
        for (const char* name : {"n1.wav", "n5.wav", "n7.wav"}) recording(root + s("/Audio/") + s(name), true);
        recording(root + s("/Audio/n4.wav"), false);
        recording(QuilloryPaths::audioDir() + s("/n6.wav"), true);
    }

    void queueAll() {
        queue->answers = {
            queuedDiarization({{"1", {{0.5f, 11.0f}, {20.0f, 24.5f}}, {1, 0, 0}},
                               {"2", {{30.0f, 45.0f}, {50.0f, 56.0f}}, {0, 1, 0}},
                               {"3", {{60.0f, 70.0f}, {80.0f, 90.0f}}, {0, 0, 1}}}),
            // All under 15 s, so the diarizer's clean-up keeps every one.
            queuedDiarization({{"1", {{0.0f, 10.0f}}, {1, 0, 0}},
                               {"2", {{41.0f, 50.0f}}, {0, 1, 0}},
                               {"3", {{200.0f, 210.0f}}, {0, 0, 1}}}),
            std::nullopt,
        };
    }
};

TEST_F(VoiceCollectionWalk, NotesToSamplesNewestFirst) {
    queueAll();
    const CallPipeline::VoiceCollection got =
        CallPipeline::shared().collectVoiceSamples(root, std::nullopt, owner, s("voiceBench"), sink());

    VoiceBench::RunNotes notes;
    notes.notesScanned = 9;
    notes.notesWithNames = 7;
    notes.callsDiarized = 2;
    notes.skipped = {{s("audio-missing"), 2}, {s("diarize-failed"), 1}, {s("no-audio-field"), 1}, {s("sys-dead"), 1}};
    notes.gates = {{s("impure"), 1}, {s("kept"), 2}, {s("noTurns"), 1}, {s("notRemote"), 1}, {s("tooShort"), 1}};
    notes.dims = 3;
    notes.mergeDistance = CallPipeline::systemMergeDistance;
    EXPECT_EQ(got.notes, notes);

    VoiceBench::Sample anna;
    anna.call = s("n1");
    anna.person = s("Anna Berg");  // the alias made canonical; the evidence is for "anna" as written
    anna.evidence = VoiceBench::Evidence::manual;
    anna.app = s("Call Zoom");
    anna.label = s("Remote 1");
    anna.seconds = 15.0;
    anna.purity = 0.7;
    anna.embedding = {1, 0, 0};
    anna.note = s("2025-03-07 0900 Call.md");
    VoiceBench::Sample bob = anna;
    bob.person = s("Bob Stone");
    bob.evidence = VoiceBench::Evidence::ownerConfirmed;
    bob.language = s("en");
    bob.label = s("Remote 2");
    bob.seconds = 21.0;
    bob.purity = 15.0 / 21.0;
    bob.embedding = {0, 1, 0};
    ASSERT_EQ(got.samples.size(), 2u);
    EXPECT_EQ(got.samples[0], anna);
    EXPECT_EQ(got.samples[1], bob);

    EXPECT_EQ(progress, (QStringList{s("voiceBench 1/7: 3 voices, 2 samples so far"),
                                     s("voiceBench 6/7: 3 voices, 2 samples so far")}));
    EXPECT_EQ(queue->calls, 3);
}

TEST_F(VoiceCollectionWalk, TheCallLimitTakesTheNewestCandidates) {
    struct Case {
        std::optional<qint64> maxCalls;
        int diarized;
        int samples;
        int diarizerCalls;
        QStringList progress;
    } cases[] = {
        {0, 0, 0, 0, {}},
        {-4, 0, 0, 0, {}},
        {1, 1, 2, 1, {s("voiceBackfill 1/1: 3 voices, 2 samples so far")}},
        {6, 2, 2, 2, {s("voiceBackfill 1/6: 3 voices, 2 samples so far"), s("voiceBackfill 6/6: 3 voices, 2 samples so far")}},
    };
    for (const Case& c : cases) {
        queueAll();
        queue->calls = 0;
        progress.clear();
        const auto got = CallPipeline::shared().collectVoiceSamples(root, c.maxCalls, owner, s("voiceBackfill"), sink());
        EXPECT_EQ(got.notes.notesWithNames, 7) << c.maxCalls.value();
        EXPECT_EQ(got.notes.callsDiarized, c.diarized) << c.maxCalls.value();
        EXPECT_EQ(int(got.samples.size()), c.samples) << c.maxCalls.value();
        EXPECT_EQ(queue->calls, c.diarizerCalls) << c.maxCalls.value();
        EXPECT_EQ(progress, c.progress) << c.maxCalls.value();
    }
}

TEST_F(VoiceLibrary, ACallWithoutVoicesStillCounts) {
    note("2025-01-01 0900 Call.md", "---\naudio: Audio/a.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: hi\n");
    recording(root + s("/Audio/a.wav"), true);
    queue->answers = {Diarization{}};
    const auto got = CallPipeline::shared().collectVoiceSamples(root, std::nullopt, owner, s("voiceBench"), sink());
    EXPECT_EQ(got.notes.callsDiarized, 1);
    EXPECT_TRUE(got.samples.empty());
    EXPECT_EQ(progress, QStringList{s("voiceBench 1/1: 0 voices, 0 samples so far")});

    QDir(root + s("/Calls")).removeRecursively();
    const auto none = CallPipeline::shared().collectVoiceSamples(root, std::nullopt, owner, s("voiceBench"), sink());
    VoiceBench::RunNotes nothing;
    nothing.mergeDistance = CallPipeline::systemMergeDistance;
    EXPECT_EQ(none.notes, nothing);
}

// Two calls: Anna Berg confirmed in both, Bob hand-named at 59.9 s, Carl
// named by the analysis, Dan grounded in a quote, Eve hand-named.
class VoiceBackfillRun : public VoiceLibrary {
protected:
    ManualClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc())};
    QString gallery = home.path() + s("/gallery/voices.json");

    void SetUp() override {
        VoiceLibrary::SetUp();
        note("2025-04-02 0900 Call.md",
             "---\naudio: Audio/b1.wav\nnamed_by: {\"Anna Berg\":\"confirmed by owner\"}\nparticipants_auto: [Carl]\n---\n\n"
             "## Conversation\n\n**Anna Berg** [00:00:00]: a\n\n**Bob** [00:01:10]: b\n\n**Carl** [00:02:20]: c\n\n"
             "**Jan** [00:03:35]: d\n");
        note("2025-04-01 0900 Call.md",
             "---\naudio: Audio/b2.wav\nnamed_by: {\"Anna Berg\":\"confirmed by owner (was Remote 1)\",\"Dan\":\"quote: "
             "I'm Dan\"}\n---\n\n## Conversation\n\n**Anna Berg** [00:00:00]: a\n\n**Dan** [00:01:10]: b\n\n"
             "**Eve** [00:02:20]: c\n\n**Jan** [00:03:35]: d\n");
        recording(root + s("/Audio/b1.wav"), true);
        recording(root + s("/Audio/b2.wav"), true);
    }
    void queueBoth() {
        queue->answers = {
            queuedDiarization({{"1", {{0.0f, 61.0f}}, {1, 0, 0}},
                               {"2", {{70.0f, 129.9f}}, {0, 1, 0}},
                               {"3", {{140.0f, 215.0f}}, {0, 0, 1}}}),
            queuedDiarization({{"1", {{0.0f, 65.0f}}, {1, 0.1f, 0}},
                               {"2", {{70.0f, 140.0f}}, {0, 1, 0}},
                               {"3", {{140.0f, 210.0f}}, {0, 0, 1}}}),
        };
    }
    QString run(const QString& libraryRoot) {
        queueBoth();
        return CallPipeline::shared().voiceBackfill(libraryRoot, gallery, std::nullopt, owner, clock, sink());
    }
    void plantGallery(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(gallery).absolutePath());
        QFile file(gallery);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static VoiceGallery::Sample gallerySample(const char* call, const char* label) {
        VoiceGallery::Sample sample;
        sample.embedding = {0.5f, 0.5f};
        sample.seconds = 80;
        sample.call = s(call);
        sample.label = s(label);
        sample.channel = s("sys");
        sample.added = s("2025-01-01T00:00:00Z");
        return sample;
    }
};

TEST_F(VoiceBackfillRun, EnrolsConfirmedAndHandNamedVoicesOfAMinute) {
    const QString head = s("VOICE-BACKFILL\n"
                           "notes scanned 2, with named remotes 2, diarized 2, wall 0s\n"
                           "skipped: \n"
                           "samples 6 by evidence: manual=2 model-named=1 owner-confirmed=2 quote-grounded=1; "
                           "enrollable but under 60 s: 1\n"
                           "enrolled this run: 2 people, 3 samples (people with >= 2 samples: 1)\n");
    EXPECT_EQ(run(root), head + s("gallery now 2 people, 3 samples, 0 negatives: ") + gallery);
    const std::optional<VoiceGallery> written = VoiceGalleryStore(gallery).load();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->people.size(), 2u);
    const VoiceGallery::Person& anna = written->people[0];
    EXPECT_EQ(anna.name, s("Anna Berg"));
    ASSERT_EQ(anna.samples.size(), 2u);
    EXPECT_EQ(anna.samples[0].call, s("b1"));
    EXPECT_EQ(anna.samples[0].via, VoiceGallery::Via::backfillConfirmed);
    EXPECT_EQ(anna.samples[0].added, s("2026-01-02T03:04:05Z"));
    EXPECT_EQ(anna.samples[0].note, s("2025-04-02 0900 Call.md"));
    EXPECT_EQ(written->people[1].name, s("Eve"));
    EXPECT_EQ(written->people[1].samples.at(0).via, VoiceGallery::Via::backfillManual);
    EXPECT_EQ(progress, (QStringList{s("voiceBackfill 1/2: 3 voices, 3 samples so far"),
                                     s("voiceBackfill 2/2: 3 voices, 6 samples so far")}));
}

TEST_F(VoiceBackfillRun, WhatTheGalleryFileHoldsDecidesTheLastLine) {
    VoiceGallery held;
    held.enroll(gallerySample("b2", "Remote 3"), s("Zed"));  // Eve's voice, filed under another name
    held.enroll(gallerySample("x", "Remote 1"), s("Zed"));
    held.addNegative(gallerySample("y", "Remote 2"), s("Zed"));
    struct Case {
        const char* name;
        std::optional<QByteArray> planted;
        bool emptyLibrary;
        QString last;
        bool fileAfter;
    } cases[] = {
        {"a voice filed under another name moves", held.encode(), false,
         s("gallery now 3 people, 4 samples, 1 negatives: "), true},
        {"a newer gallery version is left alone", QByteArray(R"({"version":2,"metric":"cosine","people":[]})"), false,
         s("GALLERY NOT WRITTEN (unreadable file or failed write): "), true},
        {"an unreadable gallery is left alone", QByteArray("{not json"), false,
         s("GALLERY NOT WRITTEN (unreadable file or failed write): "), true},
        {"nothing to enrol leaves a missing gallery missing", std::nullopt, true,
         s("gallery now 0 people, 0 samples, 0 negatives: "), false},
        {"nothing to enrol leaves a gallery as it was", held.encode(), true,
         s("gallery now 1 people, 2 samples, 1 negatives: "), true},
    };
    for (const Case& c : cases) {
        QFile::remove(gallery);
        if (c.planted) plantGallery(*c.planted);
        const QString report = run(c.emptyLibrary ? home.path() + s("/Empty") : root);
        EXPECT_EQ(report.section(u'\n', 5), c.last + gallery) << c.name;
        EXPECT_EQ(QFileInfo::exists(gallery), c.fileAfter) << c.name;
        if (c.planted && !report.contains(s("gallery now 3"))) {
            QFile file(gallery);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), *c.planted) << c.name;
        }
        if (c.emptyLibrary) {
            EXPECT_EQ(report.section(u'\n', 1, 4),
                      s("notes scanned 0, with named remotes 0, diarized 0, wall 0s\nskipped: \nsamples 0 by evidence: ; "
                        "enrollable but under 60 s: 0\nenrolled this run: 0 people, 0 samples (people with >= 2 samples: 0)"))
                << c.name;
        }
    }
    QFile::remove(gallery);
    plantGallery(held.encode());
    run(root);
    const std::optional<VoiceGallery> moved = VoiceGalleryStore(gallery).load();
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->person(s("Zed")));
    EXPECT_EQ(moved->person(s("Zed"))->samples.size(), 1u);
    ASSERT_TRUE(moved->person(s("Eve")));
    EXPECT_EQ(moved->person(s("Eve"))->samples.at(0).via, VoiceGallery::Via::backfillManual);
}

// A run with nobody to enrol writes nothing: no gallery, and neither the
// folder nor the lock file a write would need.
TEST_F(VoiceBackfillRun, NothingToEnrolLeavesNothingBehind) {
    gallery = home.path() + s("/fresh/voices.json");
    const QString report = run(home.path() + s("/Empty"));
    EXPECT_EQ(report.section(u'\n', 5), s("gallery now 0 people, 0 samples, 0 negatives: ") + gallery);
    EXPECT_FALSE(QFileInfo::exists(home.path() + s("/fresh")));
}

QByteArray benchRunFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString benchRunWritten(const QString& folder) {
    return s("\n\nwritten: ") + folder + s("/{report.txt,samples.json,names.json}");
}

TEST_F(VoiceCollectionWalk, TheRunLeavesThreeFilesThatNameNobody) {
    const QString out = home.path() + s("/bench");
    queueAll();
    const QString first = CallPipeline::shared().voiceBench(root, std::nullopt, out, owner, Clock::system(), sink());
    ASSERT_TRUE(first.endsWith(benchRunWritten(out))) << first.toStdString();
    const QString report = first.chopped(benchRunWritten(out).size());
    EXPECT_TRUE(report.startsWith(s("VOICE-BENCH\n"))) << report.toStdString();
    EXPECT_EQ(benchRunFile(out + s("/report.txt")), report.toUtf8());

    const QByteArray samples = benchRunFile(out + s("/samples.json"));
    for (const char* named : {"Anna Berg", "Bob Stone", "anna", "\"note\"", "2025-03-07"}) {
        EXPECT_FALSE(samples.contains(named)) << named;
        EXPECT_FALSE(report.contains(s(named))) << named;
    }
    const std::vector<VoiceBench::Sample> read = VoiceBench::decodeSamples(samples);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].person, s("P01"));  // one sample each: by name
    EXPECT_EQ(read[1].person, s("P02"));
    const QByteArray names = benchRunFile(out + s("/names.json"));
    EXPECT_EQ(QJsonDocument::fromJson(names).object(),
              (QJsonObject{{s("P01"), s("Anna Berg")}, {s("P02"), s("Bob Stone")}}))
        << names.toStdString();
    for (const char* name : {"/samples.json", "/names.json", "/report.txt"}) {
        EXPECT_EQ(QFile::permissions(out + s(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
            << name;
    }

    // Run again with the newest call alone: the files are replaced.
    queueAll();
    const QString second = CallPipeline::shared().voiceBench(root, 0, out, owner, Clock::system(), sink());
    EXPECT_TRUE(second.endsWith(benchRunWritten(out)));
    EXPECT_EQ(benchRunFile(out + s("/samples.json")), "[]");
    EXPECT_EQ(VoiceBench::decodeSamples(benchRunFile(out + s("/samples.json"))).size(), 0u);

    // A write that cannot finish keeps the last set whole: no new samples beside an old key.
    queueAll();
    CallPipeline::shared().voiceBench(root, std::nullopt, out, owner, Clock::system(), sink());
    const QByteArray keptSamples = benchRunFile(out + s("/samples.json"));
    const QByteArray keptNames = benchRunFile(out + s("/names.json"));
    ASSERT_TRUE(QFile::remove(out + s("/report.txt")));
    ASSERT_TRUE(QDir().mkpath(out + s("/report.txt/held")));
    queueAll();
    const QString failed = CallPipeline::shared().voiceBench(root, 0, out, owner, Clock::system(), sink());
    EXPECT_TRUE(failed.contains(s("\n(outDir write failed: could not write "))) << failed.toStdString();
    EXPECT_TRUE(failed.endsWith(s("report.txt: it is a folder)"))) << failed.toStdString();
    EXPECT_EQ(benchRunFile(out + s("/samples.json")), keptSamples);
    EXPECT_EQ(benchRunFile(out + s("/names.json")), keptNames);
}

TEST_F(VoiceLibrary, TheRunOverAnEmptyLibraryAndFoldersItMustNotUse) {
    VoiceBench::RunNotes notes;
    notes.mergeDistance = CallPipeline::systemMergeDistance;
    const QString empty = VoiceBench::report({}, notes);
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QFile plain(home.path() + s("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString defaultFolder = runtime.path() + s("/quillory-voice-bench");
    ASSERT_TRUE(QFile::link(elsewhere.path(), defaultFolder));

    Env env = Env::process();
    env.set(s("XDG_RUNTIME_DIR"), runtime.path());
    CallPipeline::shared().setEnvironment(env);
    const QString linked = CallPipeline::shared().voiceBench(root, std::nullopt, std::nullopt, owner, Clock::system(), sink());
    const QString underFile = CallPipeline::shared().voiceBench(root, std::nullopt, home.path() + s("/plain/out"), owner,
                                                                Clock::system(), sink());
    QFile::remove(defaultFolder);
    const QString fresh = CallPipeline::shared().voiceBench(root, std::nullopt, std::nullopt, owner, Clock::system(), sink());
    CallPipeline::shared().setEnvironment(Env::process());

    EXPECT_EQ(linked, empty + s("\n(outDir write failed: refusing ") + defaultFolder + s(": it is a link)"));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_EQ(underFile, empty + s("\n(outDir write failed: could not create the folder ") + home.path() + s("/plain/out)"));
    EXPECT_EQ(fresh, empty + benchRunWritten(defaultFolder));
    EXPECT_EQ(benchRunFile(defaultFolder + s("/samples.json")), "[]");
    EXPECT_EQ(benchRunFile(defaultFolder + s("/names.json")), VoiceBench::encodeNames({}));
    EXPECT_EQ(benchRunFile(defaultFolder + s("/report.txt")), empty.toUtf8());
    EXPECT_TRUE(progress.isEmpty());
}

// Keeps the samples of every channel it is given; finds no voice in them.
class HearingDiarizer final : public SpeakerDiarizer {
public:
    explicit HearingDiarizer(std::shared_ptr<std::vector<std::vector<float>>> heard) : m_heard(std::move(heard)) {}
    Diarization process(const std::vector<float>& samples) override {
        m_heard->push_back(samples);
        Diarization nothing;
        nothing.speakers.emplace();
        return nothing;
    }

private:
    std::shared_ptr<std::vector<std::vector<float>>> m_heard;
};

// The remote voice leaks loudly into the microphone 50 ms late (a speaker
// next to it). Matched again in that leak, it would be cancelled out of its
// own channel; the call run keeps the system channel as recorded then, and
// the samples' road diarizes what the call run diarized.
TEST_F(VoiceLibrary, ARemoteVoiceLeakingIntoTheMicrophoneIsDiarizedAsRecorded) {
    AudioFixtures::CallRecipe recipe;
    recipe.lines.push_back({true, s("Hello, good to hear from you, how are things going this week?")});
    for (int i = 0; i < 2; ++i) {
        recipe.lines.push_back({false,
                                s("Number %1 on the list: the shipment left the warehouse on time, and the team checked "
                                  "every box before it went out the door.")
                                    .arg(i + 1),
                                {}, AudioFixtures::kRemoteVoiceB});
        recipe.lines.push_back({true, s("Right, go on.")});
    }
    recipe.sampleRate = 16000;
    recipe.leakDelay = 0.050;
    recipe.leakGainDB = -3;
    recipe.lead = 0.5;
    recipe.gap = 0.6;
    recipe.seconds = 30;
    const QString audio = root + s("/Audio/leak.wav");
    QDir().mkpath(root + s("/Audio"));
    AudioFixtures::generatedCall(audio, recipe);
    note("2025-01-01 0900 Call.md", "---\naudio: Audio/leak.wav\n---\n\n## Conversation\n\n**Anna Berg** [00:00:01]: hi\n");

    const ChannelLoader::Pair recorded = ChannelLoader::loadPair(audio);
    const std::optional<EchoCanceller::Result> alone = EchoCanceller::process(recorded.second, recorded.first, 1.0f);
    ASSERT_TRUE(alone && alone->applied && alone->lag <= 0) << "the canceller alone finds the voice in its own leak";
    auto heard = std::make_shared<std::vector<std::vector<float>>>();
    CallPipeline::shared().setDiarizerFactory(
        [heard](const DiarizerConfig&) { return std::make_shared<HearingDiarizer>(heard); });
    const CallPipeline::VoiceCollection got =
        CallPipeline::shared().collectVoiceSamples(root, std::nullopt, owner, s("voiceBench"), sink());
    EXPECT_EQ(got.notes.callsDiarized, 1);
    ASSERT_EQ(heard->size(), 1u);
    EXPECT_TRUE(heard->front() == recorded.second) << "the system channel was changed before diarizing";
}

}  // namespace
