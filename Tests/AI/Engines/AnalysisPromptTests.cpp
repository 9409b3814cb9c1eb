#include "AIEngineError.h"
#include "AnalysisPrompt.h"
#include "TextLiterals.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

TEST(AnalysisPrompt, SystemTextIsPinned) {
    const QString& text = AnalysisPrompt::system();
    EXPECT_EQ(text.size(), 6797);
    EXPECT_EQ(text.count(QLatin1Char('\n')), 28);
    EXPECT_EQ(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex(),
              "156fcd8cb81c281a6bd40123b661fc2b45e11f95dcc2eef5708898446691392e");
}

struct DecodeCase {
    const char* name;
    const char* reply;
    std::function<void(const CallAnalysis&)> check;
};

TEST(AnalysisPrompt, LenientDecoding) {
    const DecodeCase cases[] = {
        {"empty object", "{}",
         [](const CallAnalysis& a) {
             EXPECT_EQ(a, CallAnalysis());
             EXPECT_EQ(a.kind, "other");
             EXPECT_FALSE(a.named_by_quote || a.project || a.summary_evidence || a.commitments);
         }},
        {"null speaker name dropped", R"({"speaker_names": {"Mic": "Anna", "Remote 1": null}})",
         [](const CallAnalysis& a) { EXPECT_EQ(a.speaker_names, (QMap<QString, QString>{{"Mic", "Anna"}})); }},
        {"string as named_by_quote", R"({"named_by_quote": "Anna", "title": "Budget"})",
         [](const CallAnalysis& a) {
             EXPECT_FALSE(a.named_by_quote);
             EXPECT_EQ(a.title, "Budget");
         }},
        {"empty named_by_quote is a map", R"({"named_by_quote": {}})",
         [](const CallAnalysis& a) { EXPECT_TRUE(a.named_by_quote && a.named_by_quote->isEmpty()); }},
        {"evidence keeps null places", R"({"summary_evidence": ["a b c", null, "d e f"]})",
         [](const CallAnalysis& a) {
             ASSERT_TRUE(a.summary_evidence);
             ASSERT_EQ(a.summary_evidence->size(), 3u);
             EXPECT_FALSE((*a.summary_evidence)[1]);
             EXPECT_EQ((*a.summary_evidence)[2], "d e f");
         }},
        {"commitment fields default empty", R"({"commitments": [null, {"speaker": "Mic", "what": 3}]})",
         [](const CallAnalysis& a) {
             ASSERT_TRUE(a.commitments);
             EXPECT_EQ(*a.commitments, (std::vector<Commitment>{{"Mic", "", ""}}));
         }},
        {"string commitment drops the list only", R"({"commitments": ["send it"], "topics": ["budget"]})",
         [](const CallAnalysis& a) {
             EXPECT_FALSE(a.commitments);
             EXPECT_EQ(a.topics, QStringList{"budget"});
         }},
        {"kind kept, null kind is other", R"({"kind": "Standup", "project": ""})",
         [](const CallAnalysis& a) {
             EXPECT_EQ(a.kind, "Standup");
             EXPECT_EQ(a.project, QString(""));
         }},
        {"null kind and project", R"({"kind": null, "project": null, "participants": ["Anna", null]})",
         [](const CallAnalysis& a) {
             EXPECT_EQ(a.kind, "other");
             EXPECT_FALSE(a.project);
             EXPECT_EQ(a.participants, QStringList{"Anna"});
         }},
        {"prose around the object", "Here it is: {\"title\": \"Roof repair\"} Hope this helps.",
         [](const CallAnalysis& a) {
             CallAnalysis expected;
             expected.title = "Roof repair";
             EXPECT_EQ(a, expected);
         }},
        {"fenced JSON", "```json\n{\"title\": \"Q3 plan\", \"summary\": \"We met. {ok}\"}\n```",
         [](const CallAnalysis& a) {
             EXPECT_EQ(a.title, "Q3 plan");
             EXPECT_EQ(a.summary, "We met. {ok}");
         }},
        {"no trimming", R"({"title": "  Mixed Case  ", "topics": [" Tag "]})",
         [](const CallAnalysis& a) {
             EXPECT_EQ(a.title, "  Mixed Case  ");
             EXPECT_EQ(a.topics, QStringList{" Tag "});
         }},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(AnalysisPrompt::parse(s(c.reply)));
    }
}

TEST(AnalysisPrompt, UnusableReplies) {
    const std::pair<const char*, const char*> cases[] = {
        {"no braces at all", "no JSON object in output"},
        {"} backwards {", "no JSON object in output"},
        {R"({"title": 3})", "JSON decode failed: "},
        {R"({"participants": ["Anna", 3]})", "JSON decode failed: "},
        {R"({"speaker_names": ["Anna"]})", "JSON decode failed: "},
        {R"({"project": 1})", "JSON decode failed: "},
        {R"({"title": "a"} {"title": "b"})", "JSON decode failed: "},
    };
    for (const auto& [reply, detail] : cases) {
        try {
            (void)AnalysisPrompt::parse(s(reply));
            ADD_FAILURE() << reply;
        } catch (const AIEngineError& error) {
            EXPECT_EQ(error.kind(), AIEngineError::Kind::BadResponse);
            EXPECT_TRUE(error.detail().startsWith(s(detail))) << reply << " -> " << error.what();
        }
    }
}

TEST(AnalysisPrompt, EncodingRoundTrips) {
    CallAnalysis analysis = AnalysisPrompt::parse(
        s(R"({"speaker_names": {"Mic": "Anna"}, "named_by_quote": {"Mic": "Hi Anna"}, "title": "T", "summary": "S.",
             "participants": ["Anna"], "topics": ["t"], "project": "Roof", "kind": "meeting",
             "summary_evidence": [null], "commitments": [{"speaker": "Mic", "what": "w", "quote": "q"}]})"));
    EXPECT_EQ(CallAnalysis::fromJson(analysis.toJson()), analysis);
    const QJsonObject bare = CallAnalysis().toJson();
    EXPECT_EQ(bare.keys(), (QStringList{"kind", "participants", "speaker_names", "summary", "title", "topics"}));
}

TEST(AnalysisPrompt, UserMessageSections) {
    AnalysisRequest bare;
    bare.ownerName = "Anna";
    bare.transcript = "**Mic** [00:00:01]: hello";
    EXPECT_EQ(AnalysisPrompt::user(bare),
              "OWNER (whose Mac recorded this; almost always a participant): Anna\n\n"
              "OWNER'S LIBRARY INDEX (the app's map of projects, people, and notes. Use ONLY to recognize which real "
              "person a speaker is, to spell names and projects correctly, and to pick \"project\". Never invent "
              "participants from it):\n\n\n"
              "TITLE HINT: (none)\n\n"
              "DIARIZED TRANSCRIPT:\n**Mic** [00:00:01]: hello");

    AnalysisRequest full = bare;
    full.channelSplit = true;
    full.invitees = {"Bob", "Cleo"};
    full.label = "Weekly";
    full.eventTitle = "Sync";
    full.guidance = "Call it the budget call.";
    full.projectContext = "# Roof";
    const QString message = AnalysisPrompt::user(full);
    EXPECT_TRUE(message.contains("is DEFINITELY Anna. \"Remote ...\" ids are the other side of the call and are NOT Anna."));
    EXPECT_TRUE(message.contains("stays out of \"participants\"): Bob, Cleo\n\n"));
    EXPECT_TRUE(message.contains("\n\nTITLE HINT: Weekly\n\nCALENDAR EVENT TITLE"));
    EXPECT_TRUE(message.contains("PROJECT CONTEXT (full pages, same rules):\n# Roof"));
    EXPECT_TRUE(message.contains("never mention that guidance was given):\nCall it the budget call."));
    EXPECT_TRUE(message.endsWith(":\n**Mic** [00:00:01]: hello"));
}

TEST(AnalysisPrompt, TranscriptExcerptAndLanguage) {
    struct Case {
        const char* name;
        QString transcript;
        bool truncated;
        bool polish;
    };
    const QString pl = u(u"ą");
    const Case cases[] = {
        {"199 Polish letters", pl.repeated(199), false, false},
        {"200 with two Polish letters", QString("a").repeated(198) + pl + pl, false, true},
        {"200 with one Polish letter", QString("a").repeated(199) + pl, false, false},
        {"exactly 60,000", QString("a").repeated(60000), false, false},
        {"60,001 is cut", QString("a").repeated(60001), true, false},
        {"Polish only after the cut", QString("a").repeated(60000) + pl.repeated(5000), true, false},
        // A combining accent stays with its letter: 60,000 reader's characters.
        {"characters, not code units", u(u"e\u0301").repeated(60000), false, false},
    };
    AnalysisRequest request;
    request.ownerName = "Anna";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request.transcript = c.transcript;
        const QString message = AnalysisPrompt::user(request);
        const QString heading = c.truncated ? "DIARIZED TRANSCRIPT (truncated):\n" : "DIARIZED TRANSCRIPT:\n";
        const qsizetype at = message.indexOf(heading);
        ASSERT_GE(at, 0);
        const QString excerpt = message.mid(at + heading.size());
        EXPECT_EQ(AnalysisPrompt::characterCount(excerpt), std::min<qsizetype>(60000, AnalysisPrompt::characterCount(c.transcript)));
        EXPECT_EQ(message.contains("TRANSCRIPT LANGUAGE (measured, authoritative): Polish. Write \"title\""), c.polish);
    }
}

}  // namespace
