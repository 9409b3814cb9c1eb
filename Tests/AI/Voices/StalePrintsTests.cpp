// Gallery prints of earlier voice features, and which voice of a call
// diarized again each one is.
#include "StalePrints.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using VoicePrints::Voice;

const QString kToday = s("features-today");

VoiceGallery::Sample print(const char* call, const char* label, std::vector<float> embedding,
                           std::optional<QString> engine = std::nullopt) {
    VoiceGallery::Sample x;
    x.embedding = std::move(embedding);
    x.seconds = 75;
    x.note = s("2025-05-04 1000 Call.md");
    x.call = s(call);
    x.label = s(label);
    x.channel = s("sys");
    x.added = s("2025-05-04T10:30:00Z");
    x.engine = std::move(engine);
    return x;
}

Voice voice(const char* label, std::vector<std::array<double, 2>> spans, std::vector<float> embedding,
            const char* channel = "sys") {
    Voice v;
    v.label = s(label);
    v.channel = s(channel);
    for (const auto& span : spans) v.seconds += span[1] - span[0];
    v.spans = std::move(spans);
    v.embedding = std::move(embedding);
    return v;
}

// Gallery prints count as today's by length and engine: one that names no
// engine may be of other features of the same length (the earlier build's
// backfill wrote such), and is made again.
TEST(StalePrints, WhichPrintsAreStale) {
    VoiceGallery g;
    VoiceGallery::Sample aside = print("c4", "Remote 1", {1, 0});
    aside.setAside = true;
    g.people = {{s("Anna"),
                 {print("c2", "Remote 1", {1, 0}), print("c1", "Remote 1", {1, 0, 0}), print("c1", "Remote 2", {1, 0, 0}, kToday),
                  print("c3", "Remote 1", {1, 0, 0}, s("features-before")), aside},
                 {print("c1", "Remote 3", {0, 1})}},
                {s("Ben"), {print("c2", "Remote 2", {1, 0})}, {}}};
    const auto stale = StalePrints::byCall(g, kToday, 3);
    std::vector<QString> got;
    for (const auto& [call, prints] : stale)
        for (const StalePrints::Print& p : prints)
            got.push_back(call + u' ' + p.person + u' ' + p.sample.label + (p.negative ? s(" negative") : QString()));
    EXPECT_EQ(got, (std::vector<QString>{s("c1 Anna Remote 1"), s("c1 Anna Remote 3 negative"), s("c2 Anna Remote 1"),
                                         s("c2 Ben Remote 2"), s("c3 Anna Remote 1")}));

    const struct {
        const char* name;
        VoiceGallery::Sample sample;
        bool scores;
    } cases[] = {
        // Written before the engine was kept: of today's length, and maybe of
        // other features all the same.
        {"today's length, no engine named", print("c", "Remote 1", {1, 0, 0}), false},
        {"today's length and engine", print("c", "Remote 1", {1, 0, 0}, kToday), true},
        {"today's length, another engine", print("c", "Remote 1", {1, 0, 0}, s("features-before")), false},
        {"another length", print("c", "Remote 1", {1, 0}, kToday), false},
        {"set aside", aside, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sample.scoresWith(kToday, 3), c.scores) << c.name;
    EXPECT_TRUE(print("c", "Remote 1", {1, 0, 0}, kToday).scoresWith(QString(), 3)) << "a query that names no engine";
}

// The voice a stale print was is found again where it spoke: its voice in
// the call's sidecar, else the note's turns of the person (or of the label
// for a negative).
TEST(StalePrints, TheVoiceOfAPrintIsFoundWhereItSpoke) {
    const std::vector<float> old{0.6f, 0.8f};
    VoicePrints::DiarizerSettings before;
    before.engine = s("features-before");
    VoicePrints::Sidecar sidecar(s("c1.m4a"), s("2025-05-04T10:00:00Z"), before,
                                 {voice("Remote 1", {{0, 40}, {100, 140}}, old), voice("Remote 2", {{40, 100}}, {0.8f, 0.6f}),
                                  voice("Mic", {{0, 140}}, {1, 0}, "mic")});
    const QString note = s("---\naudio: c1.m4a\n---\n\n## Conversation\n\n**anna** [00:00:00]: a\n\n**Remote 3** [00:00:40]: "
                           "b\n\n**Anna Lind** [00:01:40]: c\n\n**Jan** [00:02:20]: d\n");
    const QHash<QString, QString> aliases{{s("anna"), s("Anna Lind")}};
    // Today's diarization of the call: Remote 1's speech is now two voices, the second impure.
    const std::vector<Voice> today{voice("Remote 1", {{0, 40}, {100, 130}}, {1, 0, 0}),
                                   voice("Remote 2", {{40, 100}}, {0, 1, 0}),
                                   voice("Remote 3", {{130, 140}, {50, 80}}, {0, 0, 1}),
                                   voice("Mic", {{0, 140}}, {0, 0, 1}, "mic")};
    const auto found = [&](const StalePrints::Print& p, const std::optional<VoicePrints::Sidecar>& car,
                           const std::optional<QString>& text) -> QString {
        const auto reference = StalePrints::reference(p, car, text, aliases);
        if (!reference) return s("no reference");
        const auto v = StalePrints::voiceOf(p, *reference, today);
        return v ? v->label : s("none");
    };
    StalePrints::Print anna{s("Anna Lind"), false, print("c1", "Remote 1", old)};
    VoiceGallery::Sample relabelled = print("c1", "Remote 1", {0.1f, 0.9f});
    StalePrints::Print negative{s("Ben"), true, print("c1", "Remote 3", {0.5f, 0.5f})};
    StalePrints::Print mic{s("Anna Lind"), false, print("c1", "Mic", {0.3f, 0.9f})};
    mic.sample.channel = s("mic");
    const struct {
        const char* name;
        StalePrints::Print print;
        std::optional<VoicePrints::Sidecar> sidecar;
        std::optional<QString> note;
        QString voice;
    } cases[] = {
        {"the sidecar's voice of that print", anna, sidecar, note, s("Remote 1")},
        {"the sidecar's voice of that label and length", {s("Anna Lind"), false, relabelled}, sidecar, std::nullopt,
         s("Remote 1")},
        {"a print of another length is not the sidecar's: the person's turns", {s("Anna Lind"), false, print("c1", "Remote 1", {1, 0, 0, 0})},
         sidecar, note, s("Remote 1")},
        {"no sidecar: the person's turns, through the aliases", anna, std::nullopt, note, s("Remote 1")},
        {"a negative: the turns of its label", negative, std::nullopt, note, s("Remote 2")},
        {"a person nobody's turns name", {s("Cleo"), false, print("c1", "Remote 9", old)}, std::nullopt, note,
         s("no reference")},
        {"neither sidecar nor note", anna, std::nullopt, std::nullopt, s("no reference")},
        {"the microphone's voice for a microphone print", mic, sidecar, note, s("Mic")},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.print, c.sidecar, c.note), c.voice) << c.name;

    // A voice whose speech lies mostly elsewhere is nobody's print.
    const std::vector<Voice> blurred{voice("Remote 1", {{0, 40}, {40, 100}}, {1, 0, 0})};
    const auto reference = StalePrints::reference(anna, sidecar, note, aliases);
    ASSERT_TRUE(reference);
    EXPECT_FALSE(StalePrints::voiceOf(anna, *reference, blurred));
}

// Outcomes land in the gallery as it is when written: a print moved to
// another person still takes its voice, a removed one is not brought back,
// and a voice under the enrolment gate sets the print aside.
TEST(StalePrints, OutcomesLandInTheGalleryAsItIsNow) {
    const VoiceGallery::Sample long1 = print("c1", "Remote 1", {0.6f, 0.8f});
    const VoiceGallery::Sample short1 = print("c1", "Remote 2", {0.8f, 0.6f});
    const VoiceGallery::Sample gone = print("c2", "Remote 1", {0.6f, 0.8f});
    const VoiceGallery::Sample negative = print("c1", "Remote 3", {0.1f, 0.9f});
    const std::vector<StalePrints::Outcome> outcomes{
        {{s("Anna"), false, long1}, voice("Remote 1", {{0, 80}}, {1, 0, 0})},
        {{s("Anna"), false, short1}, voice("Remote 2", {{0, 59.9}}, {0, 1, 0})},
        {{s("Anna"), false, gone}, std::nullopt},
        {{s("Ben"), true, negative}, voice("Remote 3", {{0, 61}}, {0, 0, 1})},
    };
    VoiceGallery now;
    now.people = {{s("Anna Lind"), {long1, short1}, {}}, {s("Ben"), {}, {negative}}};  // Anna renamed meanwhile
    const StalePrints::Applied applied = StalePrints::apply(now, outcomes, kToday);
    EXPECT_EQ(applied, (StalePrints::Applied{2, 1}));
    const VoiceGallery::Sample& remade = now.people[0].samples[0];
    EXPECT_EQ(remade.embedding, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(remade.seconds, 80);
    EXPECT_EQ(remade.engine, kToday);
    EXPECT_EQ(remade.added, long1.added) << "the owner's decision keeps its time";
    EXPECT_FALSE(remade.setAside);
    const VoiceGallery::Sample& aside = now.people[0].samples[1];
    EXPECT_TRUE(aside.setAside);
    EXPECT_EQ(aside.embedding, short1.embedding) << "kept as it was";
    EXPECT_EQ(aside.engine, std::nullopt);
    EXPECT_EQ(now.people[1].negatives[0].embedding, (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(now.sampleCount(), 2);

    // Applied again, nothing is left to change.
    const VoiceGallery once = now;
    EXPECT_EQ(StalePrints::apply(now, outcomes, kToday), (StalePrints::Applied{}));
    EXPECT_EQ(now, once);
}

// A call run again may number its voices otherwise: each print of the call
// follows the voice it was learnt from, by where that voice spoke, and one
// whose voice is gone is set aside rather than left on another's label.
TEST(StalePrints, ACallRunAgainKeepsItsPrintsOnTheirVoices) {
    const std::vector<std::array<double, 2>> annaSpoke{{0, 40}, {100, 140}}, benSpoke{{40, 100}};
    VoicePrints::DiarizerSettings settings;
    settings.engine = kToday;
    const auto sidecar = [&](std::vector<Voice> voices) {
        voices.push_back(voice("Mic", {{0, 140}}, {0, 0, 1}, "mic"));
        return VoicePrints::Sidecar(s("c1.m4a"), s("2025-05-04T10:00:00Z"), settings, std::move(voices));
    };
    const VoicePrints::Sidecar before = sidecar({voice("Remote 1", annaSpoke, {1, 0, 0}), voice("Remote 2", benSpoke, {0, 1, 0})});
    const VoicePrints::Sidecar renumbered = sidecar({voice("Remote 1", benSpoke, {0, 1, 0}), voice("Remote 2", annaSpoke, {1, 0, 0})});
    const VoicePrints::Sidecar remade =
        sidecar({voice("Remote 1", benSpoke, {0.1f, 0.9f, 0}), voice("Remote 2", annaSpoke, {0.9f, 0.1f, 0})});
    const QString note = s("---\naudio: c1.m4a\n---\n\n## Conversation\n\n**Anna Lind** [00:00:00]: a\n\n**Remote 2** "
                           "[00:00:40]: b\n\n**Anna Lind** [00:01:40]: c\n\n**Jan** [00:02:20]: d\n");

    const auto learnt = [](const char* label, std::vector<float> embedding, double seconds) {
        VoiceGallery::Sample x = print("c1", label, std::move(embedding), kToday);
        x.seconds = seconds;
        return x;
    };
    VoiceGallery::Sample aside = print("c1", "Remote 1", {0, 0, 1});
    aside.setAside = true;
    VoiceGallery gallery;
    // Anna's print is of Remote 1 and a label since gone together.
    gallery.people = {{s("Anna Lind"), {learnt("Remote 1", {0.8f, 0, 0.6f}, 100), print("c2", "Remote 1", {1, 0, 0})}, {}},
                      {s("Ben"), {learnt("Remote 2", {0, 1, 0}, 60), aside}, {}},
                      {s("Cleo"), {}, {learnt("Remote 2", {0, 1, 0}, 60)}}};
    const auto state = [](const VoiceGallery& g) {
        QStringList lines;
        for (const VoiceGallery::Person& p : g.people)
            for (const bool negative : {false, true})
                for (const VoiceGallery::Sample& x : negative ? p.negatives : p.samples) {
                    QStringList values;
                    for (const float v : x.embedding) values << QString::number(v);
                    lines << p.name + (negative ? s(" negative ") : s(" ")) + x.call + u' ' + x.label + u' ' +
                                 values.join(u',') + (x.setAside ? s(" aside") : QString());
                }
        return lines;
    };
    const struct {
        const char* name;
        std::optional<VoicePrints::Sidecar> before;
        VoicePrints::Sidecar after;
        StalePrints::Applied applied;
        QStringList state;
    } cases[] = {
        {"voices as they were", before, before, {3, 0, 0},
         {s("Anna Lind c1 Remote 1 0.8,0,0.6"), s("Anna Lind c2 Remote 1 1,0,0"), s("Ben c1 Remote 2 0,1,0"),
          s("Ben c1 Remote 1 0,0,1 aside"), s("Cleo negative c1 Remote 2 0,1,0")}},
        {"voices as they were, numbered the other way round", before, renumbered, {3, 0, 3},
         {s("Anna Lind c1 Remote 2 0.8,0,0.6"), s("Anna Lind c2 Remote 1 1,0,0"), s("Ben c1 Remote 1 0,1,0"),
          s("Ben c1 Remote 1 0,0,1 aside"), s("Cleo negative c1 Remote 1 0,1,0")}},
        {"voices made anew, numbered the other way round", before, remade, {3, 0, 3},
         {s("Anna Lind c1 Remote 2 0.9,0.1,0"), s("Anna Lind c2 Remote 1 1,0,0"), s("Ben c1 Remote 1 0.1,0.9,0"),
          s("Ben c1 Remote 1 0,0,1 aside"), s("Cleo negative c1 Remote 1 0.1,0.9,0")}},
        {"one voice gone", before, sidecar({voice("Remote 1", annaSpoke, {1, 0, 0})}), {1, 2, 0},
         {s("Anna Lind c1 Remote 1 0.8,0,0.6"), s("Anna Lind c2 Remote 1 1,0,0"), s("Ben c1 Remote 2 0,1,0 aside"),
          s("Ben c1 Remote 1 0,0,1 aside"), s("Cleo negative c1 Remote 2 0,1,0 aside")}},
        {"no sidecar before: the note's turns, where Ben's name is not", std::nullopt, remade, {2, 1, 2},
         {s("Anna Lind c1 Remote 2 0.9,0.1,0"), s("Anna Lind c2 Remote 1 1,0,0"), s("Ben c1 Remote 2 0,1,0 aside"),
          s("Ben c1 Remote 1 0,0,1 aside"), s("Cleo negative c1 Remote 1 0.1,0.9,0")}},
    };
    for (const auto& c : cases) {
        VoiceGallery g = gallery;
        EXPECT_EQ(StalePrints::rerun(g, c.before, c.after, note, {}), c.applied) << c.name;
        EXPECT_EQ(state(g), c.state) << c.name;
        // Carried out again from the prints as they were, as a move a kill
        // cut short is, nothing moves twice.
        const VoiceGallery moved = g;
        StalePrints::apply(g, StalePrints::rerunOutcomes(StalePrints::ofCall(gallery, s("c1")), c.before, c.after, note, {}),
                           kToday, StalePrints::Labels::taken);
        EXPECT_EQ(g, moved) << c.name;
        if (c.before == c.after) {
            EXPECT_EQ(g, gallery) << c.name << ": nothing to write";
        }
    }
}

}  // namespace
