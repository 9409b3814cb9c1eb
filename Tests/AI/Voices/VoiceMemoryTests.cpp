#include "AtomicFile.h"
#include "Frontmatter.h"
#include "JournalRows.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "NoteEditor.h"
#include "PrintAt.h"
#include "VoiceMemory.h"
#include "VoiceMemoryLearner.h"
#include "VoicePrintsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VoiceMemory::Candidate;
using VoicePrints::Voice;

// A vector at the given print cosine from (1, 0, 0), turned towards axis 1 or 2.
std::vector<float> at(double cosine, int axis = 1) { return printAt(cosine, 3, axis); }
const std::vector<float> kQuery{1, 0, 0};

VoiceGallery::Sample galleryVoice(const QString& call, std::vector<float> embedding) {
    VoiceGallery::Sample x;
    x.embedding = std::move(embedding);
    x.seconds = 90;
    x.call = call;
    x.label = s("Remote 1");
    x.channel = s("sys");
    return x;
}

// A person whose samples sit at these cosines, with negatives at those.
VoiceGallery::Person person(const char* name, std::vector<double> samples, std::vector<double> negatives = {}) {
    VoiceGallery::Person p{s(name), {}, {}};
    int n = 0;
    for (double c : samples) p.samples.push_back(galleryVoice(QStringLiteral("%1-%2").arg(s(name)).arg(n++), at(c)));
    for (double c : negatives) p.negatives.push_back(galleryVoice(QStringLiteral("n%1-%2").arg(s(name)).arg(n++), at(c, 2)));
    return p;
}

VoiceGallery galleryOf(std::vector<VoiceGallery::Person> people) {
    VoiceGallery g;
    g.people = std::move(people);
    return g;
}

QStringList names(const VoiceMemory::Match& m) {
    QStringList out;
    for (const auto& c : m.candidates) out << c.person;
    return out;
}

TEST(VoiceMemoryMatch, ThresholdsTiesVetoesAndTheListOfThree) {
    const double kCandidate = VoiceMemory::candidateScore, kConfident = VoiceMemory::confidentScore, kVeto = VoiceMemory::vetoScore;
    const struct {
        const char* name;
        VoiceGallery gallery;
        QSet<QString> excluding;
        std::optional<QSet<QString>> invitees;
        QStringList candidates;
        int suppressed;
        bool confident;
    } cases[] = {
        {"one sample at 0.97 is not confident", galleryOf({person("Anna", {0.97})}), {}, {}, {s("Anna")}, 0, false},
        {"two samples at 0.97 are", galleryOf({person("Anna", {0.97, 0.5})}), {}, {}, {s("Anna")}, 0, true},
        {"just over the confident score with two samples is confident", galleryOf({person("Anna", {kConfident + 0.001, 0.1})}), {}, {}, {s("Anna")}, 0, true},
        {"just under it with two samples is not", galleryOf({person("Anna", {kConfident - 0.001, 0.1})}), {}, {}, {s("Anna")}, 0, false},
        {"just over the candidate score is a candidate", galleryOf({person("Anna", {kCandidate + 0.001})}), {}, {}, {s("Anna")}, 0, false},
        {"just under it is no candidate", galleryOf({person("Anna", {kCandidate - 0.001})}), {}, {}, {}, 0, false},
        {"equal scores by name", galleryOf({person("Ben", {0.9}), person("Anna", {0.9})}), {}, {}, {s("Anna"), s("Ben")}, 0, false},
        {"of four the lowest goes",
         galleryOf({person("A", {kCandidate + 0.01}), person("B", {0.99}), person("C", {0.9}), person("D", {0.95})}),
         {}, {}, {s("B"), s("D"), s("C")}, 0, false},
        {"a negative just over the veto score vetoes", galleryOf({person("Anna", {0.99}, {kVeto + 0.001}), person("Ben", {0.9})}), {}, {}, {s("Ben")}, 1, false},
        {"a negative just under it does not", galleryOf({person("Anna", {0.99}, {kVeto - 0.001})}), {}, {}, {s("Anna")}, 0, false},
        {"a low score is never counted as vetoed", galleryOf({person("Anna", {kCandidate - 0.1}, {0.99})}), {}, {}, {}, 0, false},
        {"excluded owner", galleryOf({person("Jan", {0.99}), person("Anna", {0.9})}), {s("Jan")}, {}, {s("Anna")}, 0, false},
        {"invitees only", galleryOf({person("Jan", {0.99}), person("Anna", {0.9})}), {}, QSet<QString>{s("Anna")}, {s("Anna")}, 0, false},
        {"an empty invitee set excludes everyone", galleryOf({person("Anna", {0.9})}), {}, QSet<QString>{}, {}, 0, false},
        {"negatives only", galleryOf({person("Anna", {}, {0.1})}), {}, {}, {}, 0, false},
    };
    for (const auto& c : cases) {
        const auto m = VoiceMemory::match(kQuery, c.gallery, c.excluding, c.invitees);
        EXPECT_EQ(names(m), c.candidates) << c.name;
        EXPECT_EQ(m.suppressed, c.suppressed) << c.name;
        EXPECT_EQ(m.confident, c.confident) << c.name;
    }
}

TEST(VoiceMemoryMatch, GateRawLabelsAndMarkers) {
    Voice v{s("Remote 1"), s("sys"), 60, 1, {s("1")}, {}, std::nullopt, {1, 0}};
    EXPECT_TRUE(VoiceMemory::passesGate(v));
    for (auto change : std::vector<std::function<void(Voice&)>>{[](Voice& x) { x.seconds = 59.9; },
                                                                 [](Voice& x) { x.inTranscript = false; },
                                                                 [](Voice& x) { x.embedding.clear(); }}) {
        Voice w = v;
        change(w);
        EXPECT_FALSE(VoiceMemory::passesGate(w));
    }
    for (const char* raw : {"Remote 3", "Speaker 12"}) EXPECT_TRUE(VoiceMemory::isRawLabel(s(raw))) << raw;
    for (const char* named : {"remote 3", "Remote", "Remote 3a", "Anna"}) EXPECT_FALSE(VoiceMemory::isRawLabel(s(named))) << named;
    EXPECT_EQ(VoiceMemory::marker({s("A"), 0.8312f, 4}), s("voice 0.83 (4 samples)"));
    EXPECT_EQ(VoiceMemory::marker({s("A"), 0.7874f, 1}), s("voice 0.79 (1 sample)"));
}

const char* const kConversation =
    "## Conversation\n\n"
    "**Mic** [00:00:00]: hello\n\n"
    "**Remote 1** [00:00:10]: first remote\n\n"
    "**Remote 2** [00:01:15]: second remote\n\n"
    "**Remote 1** [00:01:50]: first again\n\n"
    "**Anna Lind** [00:03:00]: named\n";

Voice heard(const char* label, std::vector<std::array<double, 2>> spans, std::vector<float> embedding = kQuery,
            double seconds = 90) {
    return Voice{s(label), s("sys"), seconds, int(spans.size()), {s("1")}, std::move(spans), true, std::move(embedding)};
}

TEST(VoiceMemoryMatch, TurnLabelsComeFromTheVote) {
    const QString note = s(kConversation);
    const struct {
        const char* name;
        Voice voice;
        std::optional<QString> label;
    } cases[] = {
        {"plain", heard("Remote 1", {{10, 60}}), s("Remote 1")},
        {"65 % for Remote 2 is too little for another label", heard("Remote 1", {{97, 110}, {110, 117}}), std::nullopt},
        {"unless it is the voice's own", heard("Remote 2", {{97, 110}, {110, 117}}), s("Remote 2")},
        {"70 % is enough", heard("Remote 9", {{96, 110}, {110, 116}}), s("Remote 2")},
        {"no overlap", heard("Remote 1", {{1000, 1010}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceMemory::turnLabel(c.voice, note), c.label) << c.name;
}

TEST(VoiceMemoryMatch, ProposalsSkipTheGateAndCountBoundVoices) {
    VoicePrints::Sidecar sidecar(s("call.m4a"), s("2024-05-03T12:58:40Z"), {},
                                 {heard("Mic", {{0, 10}}), heard("Remote 1", {{10, 60}}),
                                  heard("Remote 1", {{110, 170}}),  // resolves to Remote 1 again
                                  heard("Remote 2", {{75, 100}}, at(-0.5, 2), 59.9), heard("Anna Lind", {{180, 200}}),
                                  heard("Remote 3", {{1000, 1001}})});
    sidecar.voices[0].channel = s("mic");
    const auto run = VoiceMemory::proposals(sidecar, s(kConversation), galleryOf({person("Anna", {0.9612, 0.2})}),
                                            {s("Jan"), s("Jan K")});
    ASSERT_EQ(run.proposals.size(), 1u);
    EXPECT_EQ(run.proposals[0].id, s("Remote 1"));
    EXPECT_EQ(run.stats.voices, 6);
    EXPECT_EQ(run.stats.eligible, 4);
    EXPECT_EQ(run.stats.bound, 3);
    EXPECT_EQ(run.stats.proposed, 1);
    EXPECT_EQ(run.stats.confident, 1);
    EXPECT_EQ(run.stats.cosines, std::vector<double>{0.961});
}

VoiceMemory::Proposal proposal(const char* id, std::vector<Candidate> candidates, bool confident) {
    return {s(id), {std::move(candidates), 0, confident}};
}

TEST(VoiceMemoryMatch, ApplyingPlacesItemsBesideTheirSpeaker) {
    const QString base = s("---\ntype: call\nunconfirmed_speakers: [Remote 1: Ben, Remote 2: Carla]\n---\n# Call\n");
    const struct {
        const char* name;
        std::vector<VoiceMemory::Proposal> proposals;
        const char* items;
    } cases[] = {
        {"a confident first candidate goes first", {proposal("Remote 1", {{s("Anna"), 0.8f, 2}}, true)},
         "[Remote 1: Anna, Remote 1: Ben, Remote 2: Carla]"},
        {"otherwise after its speaker's items", {proposal("Remote 1", {{s("Dan"), 0.8f, 1}}, false)},
         "[Remote 1: Ben, Remote 1: Dan, Remote 2: Carla]"},
        {"a second candidate of a confident match goes after",
         {proposal("Remote 1", {{s("Anna"), 0.8f, 2}, {s("Dan"), 0.7f, 1}}, true)},
         "[Remote 1: Anna, Remote 1: Ben, Remote 1: Dan, Remote 2: Carla]"},
        {"a confident item with no other of its speaker goes to the end",
         {proposal("Remote 1", {{s("Ben"), 0.9f, 3}}, true)}, "[Remote 2: Carla, Remote 1: Ben]"},
        {"a new speaker goes at the end", {proposal("Remote 3", {{s("Eve"), 0.7f, 1}}, false)},
         "[Remote 1: Ben, Remote 2: Carla, Remote 3: Eve]"},
        {"a name with a comma is never written", {proposal("Remote 3", {{s("Smith, John"), 0.9f, 3}}, true)},
         "[Remote 1: Ben, Remote 2: Carla]"},
    };
    for (const auto& c : cases) {
        const auto text = VoiceMemory::applying(c.proposals, base);
        if (std::string(c.name).find("comma") != std::string::npos) {
            EXPECT_FALSE(text) << c.name;
            continue;
        }
        ASSERT_TRUE(text) << c.name;
        EXPECT_TRUE(text->contains(s("unconfirmed_speakers: ") + s(c.items))) << c.name << "\n" << text->toStdString();
    }
    const QString stale = s("---\nunconfirmed_speakers: [Remote 1: Ben]\n"
                            "proposed_by: {\"Remote 1: Ben\":\"voice 0.70 (1 sample)\",\"Remote 2: Gone\":\"voice 0.9 (2 samples)\"}\n---\n");
    const auto cleaned = VoiceMemory::applying({}, stale);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(VoiceMemory::provenance(*cleaned), (QMap<QString, QString>{{s("Remote 1: Ben"), s("voice 0.70 (1 sample)")}}));
}

// A conversation of two remote labels, each voice's spans under its own.
const char* const kTwoLabels =
    "## Conversation\n\n"
    "**Mic** [00:00:00]: hello\n\n"
    "**Remote 1** [00:00:10]: first part\n\n"
    "**Remote 2** [00:01:00]: second part\n\n"
    "**Remote 1** [00:02:00]: first again\n\n"
    "**Remote 2** [00:03:00]: second again\n";

// One person's voice heard under several labels of one call is matched on
// their speech together and proposed under each label; nobody else's label
// joins it, nor the owner's, nor one dismissed as that person.
TEST(VoiceMemoryMatch, APersonUnderSeveralLabelsIsProposedUnderEach) {
    // Anna's print lies on the first axis, Ben's on the third; a piece of
    // Anna lies off hers, towards the second axis or the third.
    const VoiceGallery::Person anna = person("Anna", {1});
    VoiceGallery::Person ben{s("Ben"), {galleryVoice(s("ben-1"), {0, 0, 1})}, {}};
    const auto voice = [](const char* label, double cosine, int axis, double seconds, const char* channel = "sys") {
        Voice v = heard(label, {}, at(cosine, axis), seconds);
        v.channel = s(channel);
        if (QString::fromUtf8(label) == s("Remote 1")) v.spans = {{10, 50}, {120, 150}};
        else if (QString::fromUtf8(label) == s("Remote 2")) v.spans = {{60, 100}, {180, 200}};
        else v.spans = {{0, 8}};
        return v;
    };
    const QString named = QString(s(kTwoLabels)).replace(s("**Remote 1**"), s("**Anna**"));
    const QString ownerNamed = QString(s(kTwoLabels)).replace(s("**Remote 1**"), s("**Jan**"));
    const QString otherNamed = QString(s(kTwoLabels)).replace(s("**Remote 1**"), s("**Carl**"));
    VoiceGallery::Person dismissed = anna;
    dismissed.negatives.push_back(galleryVoice(s("this-call"), at(0.6, 2)));
    const struct {
        const char* name;
        std::vector<Voice> voices;
        std::vector<VoiceGallery::Person> people;
        QString conversation;
        QString proposedBefore;  // the note's items before the run
        QString items;           // after it
    } cases[] = {
        {"two pieces under the gate, a minute together", {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)},
         {anna, ben}, s(kTwoLabels), {}, s("[Remote 1: Anna, Remote 2: Anna]")},
        {"a piece of a voice matched alone joins it", {voice("Remote 1", 0.8, 1, 90), voice("Remote 2", 0.6, 2, 20)},
         {anna, ben}, s(kTwoLabels), {}, s("[Remote 1: Anna, Remote 2: Anna]")},
        {"together under a minute", {voice("Remote 1", 0.8, 1, 30), voice("Remote 2", 0.6, 2, 25)}, {anna, ben},
         s(kTwoLabels), {}, {}},
        {"a label under 15 s joins nothing", {voice("Remote 1", 0.8, 1, 50), voice("Remote 2", 0.6, 2, 14)}, {anna, ben},
         s(kTwoLabels), {}, {}},
        {"two people each matched stay apart", {voice("Remote 1", 0.95, 1, 90), voice("Remote 2", -0.9, 2, 90)},
         {anna, {s("Ben"), {galleryVoice(s("ben-1"), at(-0.9, 2))}, {}}}, s(kTwoLabels), {},
         s("[Remote 1: Anna, Remote 2: Ben]")},
        {"two people under the gate are not one",
         {voice("Remote 1", 0.95, 1, 40), voice("Remote 2", -0.9, 2, 40)},
         {anna, {s("Ben"), {galleryVoice(s("ben-1"), at(-0.9, 2))}, {}}}, s(kTwoLabels), {}, {}},
        {"another person's label takes from the score and stays out", {voice("Remote 1", 0.9, 1, 70), voice("Remote 2", 0.3, 1, 30)},
         {anna}, s(kTwoLabels), {}, s("[Remote 1: Anna]")},
        {"a label someone else matches is theirs", {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)},
         {anna, {s("Ben"), {galleryVoice(s("ben-1"), at(0.9, 2))}, {}}}, s(kTwoLabels), {}, {}},
        {"the owner's microphone never joins", {voice("Mic", 0.95, 1, 120, "mic"), voice("Remote 1", 0.6, 2, 40, "mic")},
         {anna}, s(kTwoLabels), {}, {}},
        {"nor a label the owner gave their own name", {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)},
         {anna}, ownerNamed, {}, {}},
        {"a label named after the person joins, the other is proposed",
         {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)}, {anna}, named, {}, s("[Remote 2: Anna]")},
        {"a label named after someone else does not join", {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)},
         {anna}, otherNamed, {}, {}},
        {"a label dismissed as the person does not join", {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)},
         {dismissed}, s(kTwoLabels), {}, {}},
        {"a person already proposed on one label is proposed on the other",
         {voice("Remote 1", 0.8, 1, 40), voice("Remote 2", 0.6, 2, 30)}, {anna}, s(kTwoLabels),
         s("unconfirmed_speakers: [Remote 1: Anna, Remote 1: Bo]\n"), s("[Remote 1: Anna, Remote 1: Bo, Remote 2: Anna]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VoicePrints::Sidecar sidecar(s("call.m4a"), s("2024-05-03T12:58:40Z"), {}, c.voices);
        const QString note = s("---\ntype: call\n") + c.proposedBefore + s("---\n# Call\n\n") + c.conversation;
        const auto run = VoiceMemory::proposals(sidecar, note, galleryOf(c.people), {s("Jan"), s("Jan K")});
        const auto text = VoiceMemory::applying(run.proposals, note);
        const QString items = Frontmatter::value(text.value_or(note), s("unconfirmed_speakers")).value_or(QString());
        EXPECT_EQ(items, c.items);
        for (const auto& proposal : run.proposals)
            for (const Candidate& candidate : proposal.match.candidates)
                EXPECT_GE(candidate.score, VoiceMemory::candidateScore) << proposal.id.toStdString();
        EXPECT_EQ(run.stats.proposed, int(run.proposals.size()));
    }
}

class VoiceMemoryLibrary : public ::testing::Test {
public:
    TempHome home;
    QString root = home.path() + s("/Library");
    VoiceMemory::Env env{home.path() + s("/Transcripts"), home.path() + s("/Gallery/voice-gallery.json"), {s("Jan"), s("Jan Kowalski")},
                         home.path() + s("/journal.jsonl")};
    QString notePath;

    void writeNote(const QString& frontMatter, const QString& body = s(kConversation)) {
        notePath = home.write(s("Library/Calls/2024-05-03 1412 Call.md"),
                              (s("---\ntype: call\naudio: 2024-05-03_1412-9F3A0C1B.m4a\n") + frontMatter + s("---\n# Call\n\n") + body)
                                  .toUtf8());
    }
    void writeSidecar(std::vector<Voice> voices, const QString& engine = {}) {
        VoicePrints::DiarizerSettings settings;
        settings.engine = engine;
        VoicePrints::persist(VoicePrints::Sidecar(s("2024-05-03_1412-9F3A0C1B.m4a"), s("2024-05-03T12:58:40Z"), settings,
                                                  std::move(voices)),
                             env.transcriptsDir, env.journal);
    }
    void setGallery(std::vector<VoiceGallery::Person> people) {
        ASSERT_TRUE(env.store().update([&](VoiceGallery& g) { g.people = people; }));
    }
    QByteArray note() const { return AtomicFile::read(notePath).value_or(QByteArray()); }
    QList<QJsonObject> rows(const char* event) const { return journalRows(*env.journal, s(event)); }
    VoiceGallery gallery() const { return env.store().load().value_or(VoiceGallery{}); }
};

TEST_F(VoiceMemoryLibrary, ProposalsAreWrittenOnceWithTheirMarkers) {
    writeNote(s("attribution: diarized\n"));
    writeSidecar({heard("Remote 1", {{10, 60}}, at(0.9612)), heard("Remote 2", {{75, 100}}, at(0.8874, 2))});
    setGallery({person("Anna Lind", {1, 0.3, 0.2, 0.1}), person("Ben", {1})});
    // Remote 1 scores 0.9612 against Anna (and Ben); Remote 2 scores 0.8874 against both.
    EXPECT_GT(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0);
    const QString text = QString::fromUtf8(note());
    const auto marks = VoiceMemory::provenance(text);
    EXPECT_EQ(marks.value(s("Remote 1: Anna Lind")), s("voice 0.96 (4 samples)"));
    EXPECT_EQ(marks.value(s("Remote 2: Ben")), s("voice 0.89 (1 sample)"));

    const QByteArray first = note();
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0);
    EXPECT_EQ(note(), first);
    const auto match = rows("voice-match");
    ASSERT_EQ(match.size(), 2);
    EXPECT_EQ(match[1].value(s("added")).toInt(), 0);
    EXPECT_EQ(match[1].value(s("galleryPeople")).toInt(), 2);
    EXPECT_EQ(match[1].value(s("audio")).toString(), s("2024-05-03_1412-9F3A0C1B.m4a"));
}

// Gallery prints of another length, of other features by name, or naming
// none (the earlier build's backfill wrote prints of today's length so) come
// from earlier voice features: they match nothing, veto nothing and count
// as nobody's samples, and the run says how many there are. Prints set aside
// for good are not counted again.
TEST_F(VoiceMemoryLibrary, PrintsOfEarlierFeaturesAreLeftOutAndCounted) {
    writeNote(s("attribution: diarized\n"));
    writeSidecar({heard("Remote 1", {{10, 60}}, at(0.9612))}, s("features-today"));
    VoiceGallery::Person anna = person("Anna Lind", {1});
    anna.samples[0].engine = s("features-today");
    anna.samples.push_back(galleryVoice(s("old-backfill"), at(1)));
    anna.negatives.push_back(galleryVoice(s("old-negative"), {0.9612f, 0.2759f}));
    VoiceGallery::Sample namedOther = galleryVoice(s("old-named"), at(1));
    namedOther.engine = s("features-before");
    anna.samples.push_back(namedOther);
    VoiceGallery::Person earlier{s("Earlier"), {galleryVoice(s("old-1"), {1, 0}), galleryVoice(s("old-2"), {1, 0})}, {}};
    VoiceGallery::Sample aside = galleryVoice(s("old-3"), {1, 0});
    aside.setAside = true;
    earlier.samples.push_back(aside);
    setGallery({anna, earlier});
    EXPECT_GT(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0);
    const auto marks = VoiceMemory::provenance(QString::fromUtf8(note()));
    EXPECT_EQ(marks, (QMap<QString, QString>{{s("Remote 1: Anna Lind"), s("voice 0.96 (1 sample)")}}));
    const auto stale = rows("voice-gallery-stale-prints");
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale[0].value(s("samples")).toInt(), 4);
    EXPECT_EQ(stale[0].value(s("negatives")).toInt(), 1);
    EXPECT_EQ(stale[0].value(s("people")).toInt(), 2);
    EXPECT_EQ(stale[0].value(s("dims")).toInt(), 3);

    // A gallery of this length and prints set aside says nothing.
    VoiceGallery::Person setAside{s("Earlier"), {aside}, {}};
    VoiceGallery::Person today = person("Anna Lind", {1});
    today.samples[0].engine = s("features-today");
    setGallery({today, setAside});
    VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env);
    EXPECT_EQ(rows("voice-gallery-stale-prints").size(), 1);
}

TEST_F(VoiceMemoryLibrary, NothingIsProposedWithoutEnvironmentPrintsOrGallery) {
    writeNote(s("attribution: cloud\n"));
    writeSidecar({heard("Remote 1", {{10, 60}})});
    setGallery({person("Anna", {1, 1})});
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0);  // cloud: no prints
    EXPECT_TRUE(rows("voice-match").isEmpty());
    writeNote(s("attribution: diarized\n"));
    QFile::remove(env.galleryURL);
    AtomicFile::write(env.galleryURL, "{}");
    EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0);
    EXPECT_TRUE(rows("voice-match").isEmpty());
    EXPECT_EQ(rows("voice-gallery-unreadable").size(), 1);
}

const char* const kCall = "2024-05-03_1412-9F3A0C1B";

// "name: label/via[/p] ... | negatives" for each person.
QStringList learnedShape(const VoiceGallery& g) {
    QStringList out;
    for (const auto& p : g.people) {
        QStringList items;
        for (const auto& x : p.samples)
            items << x.label + QLatin1Char('/') + VoiceGallery::rawValue(x.via) + (x.voiceProposed ? s("/p") : QString());
        QStringList negatives;
        for (const auto& x : p.negatives) negatives << x.label;
        out << p.name + s(": ") + items.join(' ') + (negatives.isEmpty() ? QString() : s(" | ") + negatives.join(' '));
    }
    return out;
}

// Every event row of the journal after the sidecar's own, as "event key=value".
QStringList learnedEvents(const QString& journal) {
    QStringList out;
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        QJsonObject row = QJsonDocument::fromJson(line).object();
        const QString event = row.take(s("event")).toString();
        row.remove(s("ts"));
        if (event.isEmpty() || event == s("voices-kept")) continue;
        QStringList fields;
        for (auto it = row.begin(); it != row.end(); ++it)
            fields << (it.key() == s("error") ? it.key() : it.key() + QLatin1Char('=') + it.value().toVariant().toString());
        out << (event + QLatin1Char(' ') + fields.join(' ')).trimmed();
    }
    return out;
}

TEST_F(VoiceMemoryLibrary, LearningFromEveryKindOfSpeakerEdit) {
    using VoiceMemory::ownerDismissed;
    using VoiceMemory::ownerNamed;
    using VoiceMemory::ownerRenamed;
    const QString marks = s("proposed_by: {\"Remote 1: Anna Lind\":\"voice 0.81 (3 samples)\",\"Remote 1: Bo\":\"named by model\"}\n");
    const QString both = s("## Conversation\n\n**Mic** [00:00:00]: a\n\n**Remote 1** [00:00:10]: b\n\n**Remote 1** [00:03:00]: c\n");
    const struct {
        const char* name;
        QString frontMatter;
        QString body;
        std::function<void(VoiceMemoryLibrary&)> edit;
        QStringList gallery;
        QStringList events;
    } cases[] = {
        // Anna Lind's turns of this call are the voice behind Remote 5: one person, one sample of both.
        {"a confirmed voice proposal", marks, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Anna Lind"), VoiceGallery::Via::confirmed, t.root, t.env);
         },
         {s("Anna Lind: Remote 1/owner-confirmed/p"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-enrolled samples=1 seconds=180 via=owner-confirmed voiceProposed=true")}},
        {"a confirmed model proposal", marks, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Bo"), VoiceGallery::Via::confirmed, t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Bo: Remote 1/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-enrolled samples=1 seconds=90 via=owner-confirmed voiceProposed=false")}},
        {"a voice under the gate", marks, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 2"), s("Bo"), VoiceGallery::Via::confirmed, t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-enroll-skipped reason=under-gate")}},
        {"renames to the owner, Unknown and Other teach nothing", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             for (const char* to : {"Jan", "Jan Kowalski", "Unknown", "Other"})
                 ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s(to), t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {}},
        {"the microphone renamed to a colleague", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) { ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Mic"), s("Dan"), t.root, t.env); },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed"), s("Dan: Mic/owner-renamed")},
         {s("voice-enrolled samples=1 seconds=90 via=owner-renamed voiceProposed=false")}},
        {"a rename to an alias of the same person", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             t.home.write(s("Library/EntityAliases.md"), "# Aliases\n\n## People\n\n- ana lind -> Anna Lind\n");
             ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Anna Lind"), s("Ana Lind"), t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {}},
        {"a rename between people moves this call's samples", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) { ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Anna Lind"), s("Ben Ortiz"), t.root, t.env); },
         {s("Ben Ortiz: Remote 5/owner-renamed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-moved samples=1")}},
        {"a removed person is retracted", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) { ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Anna Lind"), s("Speaker 3"), t.root, t.env); },
         {s("Carla: Remote 1/owner-confirmed")},
         {s("voice-retracted samples=1")}},
        {"nothing moved or retracted is journaled when the gallery is unreadable", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             AtomicFile::write(t.env.galleryURL, "");
             ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Anna Lind"), s("Speaker 3"), t.root, t.env);
         },
         {},
         {s("voice-gallery-unreadable error")}},
        {"nothing moved is journaled when the gallery cannot be written", {}, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             // A file name the atomic write's temporary name cannot extend: the
             // gallery reads, but no write goes through, even for root.
             const QByteArray bytes = *AtomicFile::read(t.env.galleryURL);
             t.env.galleryURL = QFileInfo(t.env.galleryURL).absolutePath() + QLatin1Char('/') + QString(250, QLatin1Char('g'));
             QFile file(t.env.galleryURL);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(bytes);
             file.close();
             ownerRenamed(t.notePath, QString::fromUtf8(t.note()), s("Anna Lind"), s("Ben Ortiz"), t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-gallery-write-failed error")}},
        {"a dismissed voice proposal is a negative", marks, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerDismissed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Anna Lind"), t.root, t.env);
             ownerDismissed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Bo"), t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed | Remote 1"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-negative seconds=90")}},
        {"two voices behind one label give no voice", {}, both,
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Bo"), VoiceGallery::Via::confirmed, t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-enroll-skipped reason=no-voice")}},
        {"a cloud transcript has no prints", s("attribution: cloud\n"), s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Bo"), VoiceGallery::Via::confirmed, t.root, t.env);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {s("voice-enroll-skipped reason=no-voice")}},
        {"no environment, no learning", marks, s(kConversation),
         [](VoiceMemoryLibrary& t) {
             ownerNamed(t.notePath, QString::fromUtf8(t.note()), s("Remote 1"), s("Bo"), VoiceGallery::Via::confirmed, t.root, std::nullopt);
         },
         {s("Anna Lind: Remote 5/owner-confirmed"), s("Carla: Remote 1/owner-confirmed")},
         {}},
    };
    const QString galleryURL = env.galleryURL;
    for (const auto& c : cases) {
        env.galleryURL = galleryURL;
        QFile::remove(*env.journal);
        QFile::remove(env.galleryURL);
        QFile::remove(root + s("/EntityAliases.md"));
        writeNote(c.frontMatter, c.body);
        Voice mic = heard("Mic", {{0, 10}});
        mic.channel = s("mic");
        writeSidecar({mic, heard("Remote 1", {{10, 60}}), heard("Remote 2", {{75, 100}}, kQuery, 45),
                      heard("Remote 5", {{180, 200}})});
        VoiceGallery::Sample anna = galleryVoice(s(kCall), kQuery);
        anna.label = s("Remote 5");
        setGallery({{s("Anna Lind"), {anna}, {}}, {s("Carla"), {galleryVoice(s("other-call"), kQuery)}, {}}});
        QFile::remove(*env.journal);
        c.edit(*this);
        EXPECT_EQ(learnedEvents(*env.journal), c.events) << c.name;
        EXPECT_EQ(learnedShape(env.store().load().value_or(VoiceGallery{})), c.gallery) << c.name;
    }
}

// One voice the diarizer split between two labels, both named alike by the
// owner, is one sample of the whole speech, whichever label is named first;
// a name only the model gave joins nothing, and a rename moves it whole.
TEST_F(VoiceMemoryLibrary, AVoiceNamedTwiceInOneCallIsLearntOnceWhole) {
    const QString body = s("## Conversation\n\n**Mic** [00:00:00]: hello\n\n**Remote 1** [00:00:10]: first remote\n\n"
                           "**Remote 2** [00:01:15]: second remote\n\n**Remote 4** [00:02:30]: first voice again\n\n"
                           "**Remote 1** [00:03:00]: and again\n");
    const std::vector<float> print1 = at(0.9), print4 = at(0.8, 2);
    const struct {
        const char* name;
        QString frontMatter;
        double seconds1;
        std::vector<std::pair<const char*, const char*>> renames;  // label, name, in order
        QStringList gallery;
        QStringList events;
        double learnt;  // seconds of the one sample of the last name; 0: none
    } cases[] = {
        {"both parts under the gate, the longer first", {}, 45, {{"Remote 1", "Ben"}, {"Remote 4", "Ben"}},
         {s("Ben: Remote 1/owner-renamed")},
         {s("voice-enroll-skipped reason=under-gate"), s("voice-enrolled samples=1 seconds=65 via=owner-renamed voiceProposed=false")},
         65},
        {"both parts under the gate, the shorter first", {}, 45, {{"Remote 4", "Ben"}, {"Remote 1", "Ben"}},
         {s("Ben: Remote 1/owner-renamed")},
         {s("voice-enroll-skipped reason=under-gate"), s("voice-enrolled samples=1 seconds=65 via=owner-renamed voiceProposed=false")},
         65},
        {"a part learnt alone is replaced by the whole", {}, 70, {{"Remote 1", "Ben"}, {"Remote 4", "Ben"}},
         {s("Ben: Remote 1/owner-renamed")},
         {s("voice-enrolled samples=1 seconds=70 via=owner-renamed voiceProposed=false"),
          s("voice-enrolled samples=1 seconds=90 via=owner-renamed voiceProposed=false")},
         90},
        {"then renamed, the whole moves", {}, 70, {{"Remote 1", "Ben"}, {"Remote 4", "Ben"}, {"Ben", "Carl"}},
         {s("Carl: Remote 1/owner-renamed")},
         {s("voice-enrolled samples=1 seconds=70 via=owner-renamed voiceProposed=false"),
          s("voice-enrolled samples=1 seconds=90 via=owner-renamed voiceProposed=false"), s("voice-moved samples=1")},
         90},
        {"a name the model gave is not the owner's", s("participants_auto: [Ben]\n"), 45, {{"Remote 4", "Ben"}}, {},
         {s("voice-enroll-skipped reason=under-gate")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(*env.journal);
        QFile::remove(env.galleryURL);
        QString front = c.frontMatter;
        QString text = body;
        if (front.contains(s("participants_auto"))) text.replace(s("**Remote 1**"), s("**Ben**"));
        writeNote(front, text);
        writeSidecar({heard("Remote 1", {{10, 60}, {180, 200}}, print1, c.seconds1), heard("Remote 2", {{75, 140}}, at(0.5), 61),
                      heard("Remote 4", {{150, 170}}, print4, 20)});
        QFile::remove(*env.journal);
        VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });
        for (const auto& [from, to] : c.renames) NoteEditor::renameSpeaker(notePath, s(from), s(to), root, &learner);
        EXPECT_EQ(learnedShape(gallery()), c.gallery);
        EXPECT_EQ(learnedEvents(*env.journal), c.events);
        if (c.learnt > 0) {
            const VoiceGallery g = gallery();
            ASSERT_EQ(g.people.size(), 1u);
            ASSERT_EQ(g.people[0].samples.size(), 1u);
            const VoiceGallery::Sample& x = g.people[0].samples[0];
            EXPECT_DOUBLE_EQ(x.seconds, c.learnt);
            const std::vector<float> whole = VoicePrints::combine({print1, print4}, {c.seconds1, 20});
            ASSERT_EQ(x.embedding.size(), whole.size());
            for (size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR(x.embedding[i], whole[i], 1e-5) << i;
        }
    }
}

// Anna heard under two labels of a call, each under the gate, is proposed
// under both; what the owner decides on each teaches the gallery, and a run
// of the matcher after it proposes nothing the owner dismissed.
TEST_F(VoiceMemoryLibrary, TheOwnersDecisionsOnEachLabelOfOnePerson) {
    using Decision = std::pair<const char*, bool>;  // label, confirmed
    const struct {
        const char* name;
        std::vector<Decision> decisions;
        QStringList gallery;
        QStringList events;
    } cases[] = {
        {"confirmed on both: one sample of both together", {{"Remote 1", true}, {"Remote 2", true}},
         {s("Anna: Remote 1/owner-confirmed Remote 1/owner-confirmed/p")},
         {s("voice-enroll-skipped reason=under-gate"), s("voice-enrolled samples=2 seconds=70 via=owner-confirmed voiceProposed=true")}},
        {"confirmed on the other first: the same", {{"Remote 2", true}, {"Remote 1", true}},
         {s("Anna: Remote 1/owner-confirmed Remote 1/owner-confirmed/p")},
         {s("voice-enroll-skipped reason=under-gate"), s("voice-enrolled samples=2 seconds=70 via=owner-confirmed voiceProposed=true")}},
        {"confirmed on one, dismissed on the other", {{"Remote 1", true}, {"Remote 2", false}},
         {s("Anna: Remote 1/owner-confirmed | Remote 2")},
         {s("voice-enroll-skipped reason=under-gate"), s("voice-negative seconds=30")}},
        {"dismissed on both", {{"Remote 1", false}, {"Remote 2", false}},
         {s("Anna: Remote 1/owner-confirmed | Remote 1 Remote 2")},
         {s("voice-negative seconds=40"), s("voice-negative seconds=30")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(*env.journal);
        QFile::remove(env.galleryURL);
        writeNote({}, s(kTwoLabels));
        Voice first = heard("Remote 1", {{10, 50}, {120, 150}}, at(0.8), 40);
        Voice second = heard("Remote 2", {{60, 100}, {180, 200}}, at(0.6, 2), 30);
        writeSidecar({first, second});
        setGallery({person("Anna", {1})});
        ASSERT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 2);
        EXPECT_EQ(Frontmatter::value(QString::fromUtf8(note()), s("unconfirmed_speakers")), s("[Remote 1: Anna, Remote 2: Anna]"));
        QFile::remove(*env.journal);

        VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });
        for (const auto& [label, confirmed] : c.decisions) {
            if (confirmed) NoteEditor::confirmProposal(notePath, s(label), s("Anna"), root, &learner);
            else NoteEditor::rejectProposal(notePath, s(label), s("Anna"), root, &learner);
        }
        EXPECT_EQ(learnedShape(gallery()), c.gallery);
        EXPECT_EQ(learnedEvents(*env.journal), c.events);
        EXPECT_EQ(Frontmatter::value(QString::fromUtf8(note()), s("unconfirmed_speakers")), std::nullopt);
        EXPECT_EQ(VoiceMemory::proposeAfterAnalysis(notePath, std::nullopt, env), 0) << "a decision made stays made";
        EXPECT_EQ(Frontmatter::value(QString::fromUtf8(note()), s("unconfirmed_speakers")), std::nullopt);
    }
}

TEST_F(VoiceMemoryLibrary, LearnedSamplesNameTheNoteAndCall) {
    writeNote({});
    writeSidecar({heard("Remote 5", {{180, 200}})});
    VoiceGallery::Sample anna = galleryVoice(s(kCall), kQuery);
    anna.label = s("Remote 5");
    anna.note = s("old name.md");
    setGallery({{s("Anna Lind"), {anna}, {}}});
    VoiceMemory::ownerRenamed(notePath, QString::fromUtf8(note()), s("Anna Lind"), s("Ben Ortiz"), root, env);
    const VoiceGallery after = gallery();
    const auto* ben = after.person(s("Ben Ortiz"));
    ASSERT_TRUE(ben);
    ASSERT_EQ(ben->samples.size(), 1u);
    EXPECT_EQ(ben->samples[0].note, s("2024-05-03 1412 Call.md"));
    EXPECT_EQ(ben->samples[0].call, s(kCall));
    EXPECT_FALSE(ben->samples[0].added.isEmpty());
}

TEST_F(VoiceMemoryLibrary, TheNoteEditorsDecisionsReachTheGallery) {
    writeNote(s("unconfirmed_speakers: [Remote 1: Anna Lind, Remote 1: Bo]\n"
                "proposed_by: {\"Remote 1: Anna Lind\":\"voice 0.81 (3 samples)\",\"Remote 1: Bo\":\"voice 0.70 (1 sample)\"}\n"));
    writeSidecar({heard("Remote 1", {{10, 60}}), heard("Remote 2", {{75, 100}})});
    VoiceMemoryLearner learner([this] { return std::optional<VoiceMemory::Env>(env); });
    NoteEditor::rejectProposal(notePath, s("Remote 1"), s("Bo"), root, &learner);
    NoteEditor::confirmProposal(notePath, s("Remote 1"), s("Anna Lind"), root, &learner);
    NoteEditor::renameSpeaker(notePath, s("Remote 2"), s("Carla Moss"), root, &learner);
    EXPECT_EQ(learnedShape(gallery()), (QStringList{s("Anna Lind: Remote 1/owner-confirmed/p"), s("Bo:  | Remote 1"),
                                                    s("Carla Moss: Remote 2/owner-renamed")}));
}

}  // namespace
