#include "ShadowCompare.h"

#include "AIEngineError.h"
#include "AtomicFile.h"
#include "CallAnalysis.h"
#include "CallCost.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"
#include "FakeTools.h"
#include "Frontmatter.h"
#include "JournalRows.h"
#include "QuilloryPaths.h"
#include "ScriptedEngine.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Turn = CallPipeline::Turn;
using Attribution = CallPipeline::Attribution;

class ShadowCompareTest : public ::testing::Test {
protected:
    void SetUp() override { ShadowCompare::setStartsShadows(true); }
    void TearDown() override {
        ASSERT_TRUE(ShadowCompare::waitForShadows(30000));
        ShadowCompare::setDictationEngines({});
        ShadowCompare::setStartsShadows(true);
    }

    static QList<QJsonObject> rows() { return JournalRows::read(CaptureJournal::defaultURL()); }
    static QList<QJsonObject> rowsOf(const QString& event) {
        QList<QJsonObject> out;
        for (const QJsonObject& row : rows())
            if (row.value("event").toString() == event) out << row;
        return out;
    }
    // Fields of a row without the journal's own.
    static QJsonObject fields(QJsonObject row) {
        row.remove("ts");
        row.remove("event");
        return row;
    }
    static QStringList sideFiles() {
        QStringList names;
        for (const QString& folder : {QuilloryPaths::rawTranscriptDir(), ShadowCompare::dictationShadowDir()})
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) names << file.fileName();
        return names;
    }

    TempHome home;
};

TEST(ShadowCompareText, StemsWordsAndSideFileNames) {
    TempHome home;
    const struct {
        QString stem, bare;
    } stems[] = {
        {s("Weekly review 1.2"), s("Weekly review 1")},
        {s("calls/2025-01-02_0930-AB12CD34.m4a"), s("2025-01-02_0930-AB12CD34")},
        {s("/abs/dir.v2/notes"), s("notes")},
        {s("archive.tar.gz"), s("archive.tar")},
        {s("plain"), s("plain")},
    };
    for (const auto& c : stems) EXPECT_EQ(ShadowCompare::bareStem(c.stem), c.bare) << c.stem.toStdString();

    const struct {
        QString text;
        int words;
    } counts[] = {
        {s(""), 0}, {s("  one\ttwo\n"), 2}, {s(" \n\t "), 0}, {u(u"a\u00a0b\u2028c"), 3}, {s("don't stop-now"), 2},
    };
    for (const auto& c : counts) EXPECT_EQ(ShadowCompare::wordCount(c.text), c.words) << c.text.toStdString();

    const QString transcripts = QuilloryPaths::rawTranscriptDir();
    EXPECT_EQ(QFileInfo(transcripts).absolutePath(), QFileInfo(QuilloryPaths::audioDir()).absolutePath());
    EXPECT_EQ(ShadowCompare::dictationShadowDir(), transcripts + "/Dictations");
    EXPECT_EQ(ShadowCompare::sidecarURL(CloudStage::dictationASR, s("a/b.m4a"), s("scribe")),
              transcripts + "/Dictations/b.shadow-scribe.md");
    EXPECT_EQ(ShadowCompare::sidecarURL(CloudStage::callASR, s("x.m4a"), s("local")), transcripts + "/x.shadow-local.md");
    EXPECT_EQ(ShadowCompare::sidecarURL(CloudStage::analysis, s("Note 1.md"), s("codex")),
              transcripts + "/Note 1.shadow-codex.md");
}

TEST(ShadowCompareText, RowsAndErrorRows) {
    const QJsonObject row = ShadowCompare::row(CloudStage::callASR, s("scribe"), s("local"), s("in/a.m4a"), 12, 34, 5, 6);
    EXPECT_EQ(row, (QJsonObject{{"stage", "call-asr"}, {"live", "scribe"}, {"shadow", "local"}, {"stem", "a"},
                                {"msLive", 12}, {"msShadow", 34}, {"wordsLive", 5}, {"wordsShadow", 6}}));
    const struct {
        double usd;
        double written;
    } prices[] = {{0.0022, 0.0022}, {0.00000049, 0}, {0.0000015, 0.000002}, {1.2345674, 1.234567}};
    for (const auto& c : prices) {
        const QJsonObject priced = ShadowCompare::row(CloudStage::dictationASR, "", "", "", 0, 0, 0, 0, c.usd);
        EXPECT_DOUBLE_EQ(priced.value("usd").toDouble(), c.written) << c.usd;
    }

    QList<QJsonObject> written;
    const CloudMeter::Journal journal = [&](const QString& event, const QJsonObject& f) {
        QJsonObject r = f;
        r.insert("event", event);
        written << r;
    };
    const QString family = u(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character of eight code units
    const struct {
        const char* name;
        QString message;
        QString kept;
    } messages[] = {
        {"short", s("boom"), s("boom")},
        {"250 characters keep 200", QString(250, 'x'), QString(200, 'x')},
        {"a cut never splits a character", QString(199, 'y') + family + family, QString(199, 'y') + family},
    };
    for (const auto& c : messages) {
        SCOPED_TRACE(c.name);
        written.clear();
        ShadowCompare::journalError(CloudStage::analysis, s("x/Note.md"), s("codex"), c.message, journal);
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0], (QJsonObject{{"event", "shadow-error"}, {"stage", "analysis"}, {"stem", "Note"},
                                           {"engine", "codex"}, {"message", c.kept}}));
    }
}

TEST(ShadowCompareChoice, AnalysisShadowEngine) {
    using A = AnalysisEngineChoice;
    using S = ShadowCompare::AnalysisShadowEngine;
    const struct {
        A::Value live;
        bool shadowCompare, codexShadow;
        std::optional<S> shadow;
    } cases[] = {
        {A::Ollama, true, false, S::openrouter},     {A::Ollama, true, true, S::openrouter},
        {A::Ollama, false, true, std::nullopt},      {A::Ollama, false, false, std::nullopt},
        {A::OpenRouter, true, false, S::ollama},     {A::OpenRouter, true, true, S::ollama},
        {A::OpenRouter, false, true, std::nullopt},  {A::OpenRouter, false, false, std::nullopt},
        {A::ClaudeCLI, false, true, S::codex},       {A::ClaudeCLI, true, true, S::codex},
        {A::ClaudeCLI, true, false, S::ollama},      {A::ClaudeCLI, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(A::rawValue(c.live).toStdString() + " " + std::to_string(c.shadowCompare) + std::to_string(c.codexShadow));
        EXPECT_EQ(ShadowCompare::analysisShadow(c.live, c.shadowCompare, c.codexShadow), c.shadow);
    }
    EXPECT_EQ(ShadowCompare::rawValue(S::openrouter), "openrouter");

    const Env env({{"QUILLORY_OPENROUTER_ANALYSIS_MODEL", "short-m"}, {"QUILLORY_OPENROUTER_ANALYSIS_MODEL_LONG", "long-m"}});
    EXPECT_EQ(ShadowCompare::analysisShadowModel(S::openrouter, 50, env), "long-m");
    EXPECT_EQ(ShadowCompare::analysisShadowModel(S::openrouter, 45, env), "short-m");
    EXPECT_EQ(ShadowCompare::analysisShadowModel(S::ollama, 50, env), "");

    EXPECT_EQ(ShadowCompare::liveEngine(Attribution::cloud), ASREngineChoice::Scribe);
    for (const Attribution a : {Attribution::reference, Attribution::clean, Attribution::diarized})
        EXPECT_EQ(ShadowCompare::liveEngine(a), ASREngineChoice::Local);
}

TEST_F(ShadowCompareTest, SwitchesSettingsAndOneShotProcesses) {
    Settings defaults = Settings::standard();
    EXPECT_FALSE(ShadowCompare::isEnabled(defaults));
    EXPECT_FALSE(ShadowCompare::codexShadowEnabled(defaults));
    defaults.set("shadowCompare", true);
    defaults.set("codexShadow", true);
    EXPECT_TRUE(ShadowCompare::isEnabled(defaults));
    EXPECT_TRUE(ShadowCompare::codexShadowEnabled(defaults));

    std::atomic<int> engineCalls = 0;
    ShadowCompare::DictationEngines engines;
    engines.scribe = [&](std::span<const float>) {
        ++engineCalls;
        return std::optional<QString>(s("words"));
    };
    ShadowCompare::setDictationEngines(engines);
    const auto transcribe = [&](const QString&, const std::optional<QString>&, ASREngineChoice::Value) {
        ++engineCalls;
        return CallPipeline::Transcription{};
    };
    const std::vector<float> second(16000, 0.1f);
    const QString note = home.write("lib/Calls/Note.md", "## Conversation\n**Mic** [00:00:00]: hi\n");

    const auto startAll = [&](bool enabled) {
        ShadowCompare::dictation(second, s("d.m4a"), s("parakeet"), s("hi"), 10, enabled);
        ShadowCompare::dictation({}, s("d.m4a"), s("parakeet"), s("hi"), 10, true);  // no samples
        ShadowCompare::callASR(s("c.m4a"), std::nullopt, ASREngineChoice::Local, {}, 10, enabled, transcribe);
        ShadowCompare::analysis(note, s("**Mic**: hi"), home.path() + "/lib", s("Owner"), 1, AnalysisEngineChoice::Ollama,
                                s(""), 10, enabled, false, Env());
        ShadowCompare::analysis(note, s(""), home.path() + "/lib", s("Owner"), 1, AnalysisEngineChoice::Ollama, s(""), 10,
                                true, true, Env());  // no transcript
        ShadowCompare::waitForShadows();
    };
    startAll(false);
    EXPECT_EQ(engineCalls, 0);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QuilloryPaths::rawTranscriptDir()));

    // A one-shot process would end under a running shadow.
    ShadowCompare::setStartsShadows(false);
    startAll(true);
    EXPECT_EQ(engineCalls, 0);
    EXPECT_TRUE(rows().isEmpty());

    ShadowCompare::setStartsShadows(true);
    ShadowCompare::dictation(second, s("d.m4a"), s("parakeet"), s("hi"), 10, true);
    ShadowCompare::callASR(s("c.m4a"), std::nullopt, ASREngineChoice::Scribe, {}, 10, true, transcribe);
    ASSERT_TRUE(ShadowCompare::waitForShadows(30000));
    EXPECT_EQ(engineCalls, 2);
    EXPECT_EQ(rowsOf("shadow").size(), 2);
}

TEST_F(ShadowCompareTest, DictationShadowTakesTheOtherEngine) {
    QList<QString> asked;
    std::mutex askedMutex;
    ShadowCompare::DictationEngines engines;
    engines.local = [&](std::span<const float>) {
        std::lock_guard lock(askedMutex);
        asked << "local";
        return std::pair<QString, QString>(s("local words here"), s("whisper"));
    };
    engines.localName = [] { return s("parakeet"); };
    engines.scribe = [&](std::span<const float>) {
        std::lock_guard lock(askedMutex);
        asked << "scribe";
        return std::optional<QString>(s("cloud words"));
    };
    ShadowCompare::setDictationEngines(engines);
    const std::vector<float> samples(16000 * 36, 0.05f);

    const struct {
        QString live;
        QString engine;
        QString text;
        std::optional<double> usd;
    } cases[] = {
        {s("scribe"), s("whisper"), s("local words here"), std::nullopt},
        {s("elevenlabs"), s("whisper"), s("local words here"), std::nullopt},
        {s("parakeet"), s("scribe"), s("cloud words"), 0.0022},
        {s("whisper"), s("scribe"), s("cloud words"), 0.0022},
        {s("local"), s("scribe"), s("cloud words"), 0.0022},
        {s(""), s("scribe"), s("cloud words"), 0.0022},
        {s("Scribe"), s("scribe"), s("cloud words"), 0.0022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live.toStdString());
        QFile::remove(CaptureJournal::defaultURL());
        asked.clear();
        ShadowCompare::runDictation(samples, s("2026-01-02_0930-dict-AB12CD.m4a"), c.live, s("  one\ttwo three\n"), 812);
        EXPECT_EQ(asked, QList<QString>{c.engine == "scribe" ? s("scribe") : s("local")});
        const QString side = ShadowCompare::dictationShadowDir() + "/2026-01-02_0930-dict-AB12CD.shadow-" + c.engine + ".md";
        EXPECT_EQ(AtomicFile::readText(side), c.text);
        const QList<QJsonObject> shadows = rowsOf("shadow");
        ASSERT_EQ(shadows.size(), 1);
        QJsonObject expected{{"stage", "dictation-asr"},     {"live", c.live},          {"shadow", c.engine},
                             {"stem", "2026-01-02_0930-dict-AB12CD"}, {"msLive", 812},   {"wordsLive", 3},
                             {"wordsShadow", ShadowCompare::wordCount(c.text)}};
        if (c.usd) expected.insert("usd", *c.usd);
        QJsonObject got = fields(shadows[0]);
        EXPECT_GE(got.take("msShadow").toInteger(-1), 0);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(rowsOf("shadow-error").isEmpty());
    }
}

TEST_F(ShadowCompareTest, DictationShadowFailuresLeaveOneErrorRow) {
    const std::vector<float> samples(16000, 0.05f);
    const struct {
        const char* name;
        QString live;
        std::function<std::pair<QString, QString>(std::span<const float>)> local;
        std::function<std::optional<QString>(std::span<const float>)> scribe;
        bool transcriptsIsAFile = false;
        QString engine;
        QString message;  // empty: the file system's own reason
    } cases[] = {
        {"no key or a failed request", s("parakeet"), {}, [](std::span<const float>) { return std::optional<QString>(); },
         false, s("scribe"), s("the shadow engine returned nothing")},
        {"an empty cloud answer", s("parakeet"), {}, [](std::span<const float>) { return std::optional<QString>(s("")); },
         false, s("scribe"), s("the shadow engine returned nothing")},
        {"no cloud engine at all", s("parakeet"), {}, {}, false, s("scribe"), s("the shadow engine returned nothing")},
        {"a local engine that throws is named by the model tag", s("scribe"),
         [](std::span<const float>) -> std::pair<QString, QString> { throw QuilloryError(s("model missing")); }, {},
         false, s("whisper"), s("the shadow engine returned nothing")},
        {"an empty local answer", s("scribe"),
         [](std::span<const float>) { return std::pair<QString, QString>(s(""), s("parakeet")); }, {}, false,
         s("parakeet"), s("the shadow engine returned nothing")},
        {"an unwritable folder", s("parakeet"), {},
         [](std::span<const float>) { return std::optional<QString>(s("text")); }, true, s("scribe"), s("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QDir(QuilloryPaths::rawTranscriptDir()).removeRecursively();
        QFile::remove(QuilloryPaths::rawTranscriptDir());
        if (c.transcriptsIsAFile) home.write(QDir(home.path()).relativeFilePath(QuilloryPaths::rawTranscriptDir()), "x");
        ShadowCompare::setDictationEngines({c.local, [] { return s("whisper"); }, c.scribe});
        ShadowCompare::runDictation(samples, s("dir/Dictations 2026-01.md"), c.live, s("live"), 5);
        EXPECT_TRUE(rowsOf("shadow").isEmpty());
        const QList<QJsonObject> errors = rowsOf("shadow-error");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].value("stage"), "dictation-asr");
        EXPECT_EQ(errors[0].value("stem"), "Dictations 2026-01");
        EXPECT_EQ(errors[0].value("engine"), c.engine);
        if (c.message.isEmpty()) EXPECT_FALSE(errors[0].value("message").toString().isEmpty());
        else EXPECT_EQ(errors[0].value("message"), c.message);
        EXPECT_FALSE(QFileInfo::exists(ShadowCompare::dictationShadowDir()));
    }
}

TEST_F(ShadowCompareTest, CallSpeechShadow) {
    const std::vector<Turn> liveTurns{{0, 2, s("hello there friend"), s("Mic")}, {2, 4, s("yes"), s("Remote 1")}};
    const std::vector<Turn> shadowTurns{{0, 2, s("hello their"), s("Mic")}, {2.5, 4, s("yes indeed"), s("Remote 1")}};
    const QString audio = s("/recordings/2025-01-02_0930-AB12CD34.m4a");
    const struct {
        const char* name;
        ASREngineChoice::Value live;
        std::function<CallPipeline::Transcription()> answer;
        QString shadow;
        std::optional<QString> sideText;  // none: no file, one error row
        QString message;
    } cases[] = {
        {"live cloud, local shadow", ASREngineChoice::Scribe,
         [&] { return CallPipeline::Transcription{shadowTurns, Attribution::diarized, {}, {}}; }, s("local"),
         CallPipeline::transcriptMarkdown(shadowTurns), s("")},
        {"an empty transcript writes an empty file", ASREngineChoice::Scribe,
         [] { return CallPipeline::Transcription{{}, Attribution::clean, {}, {}}; }, s("local"), s(""), s("")},
        {"live local, cloud shadow", ASREngineChoice::Local,
         [&] { return CallPipeline::Transcription{shadowTurns, Attribution::cloud, {}, {}}; }, s("scribe"),
         CallPipeline::transcriptMarkdown(shadowTurns), s("")},
        {"a cloud shadow that fell back to local engines", ASREngineChoice::Local,
         [&] { return CallPipeline::Transcription{shadowTurns, Attribution::diarized, {}, {}}; }, s("scribe"),
         std::nullopt,
         s("the cloud service did not transcribe the call; the pipeline fell back to its local engines (attribution "
           "diarized)")},
        {"a failing transcription", ASREngineChoice::Scribe,
         []() -> CallPipeline::Transcription { throw QuilloryError(QString(250, 'e')); }, s("local"), std::nullopt,
         QString(200, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QDir(QuilloryPaths::rawTranscriptDir()).removeRecursively();
        std::optional<QString> askedLanguage;
        std::optional<ASREngineChoice::Value> askedEngine;
        ShadowCompare::runCallASR(audio, s("de"), c.live, liveTurns, 4321,
                                  [&](const QString& path, const std::optional<QString>& language, ASREngineChoice::Value engine) {
                                      EXPECT_EQ(path, audio);
                                      askedLanguage = language;
                                      askedEngine = engine;
                                      return c.answer();
                                  });
        EXPECT_EQ(askedLanguage, s("de"));
        EXPECT_NE(askedEngine, c.live);
        const QString side = QuilloryPaths::rawTranscriptDir() + "/2025-01-02_0930-AB12CD34.shadow-" + c.shadow + ".md";
        EXPECT_EQ(AtomicFile::readText(side), c.sideText);
        if (c.sideText) {
            const QList<QJsonObject> shadows = rowsOf("shadow");
            ASSERT_EQ(shadows.size(), 1);
            QJsonObject got = fields(shadows[0]);
            EXPECT_GE(got.take("msShadow").toInteger(-1), 0);
            EXPECT_EQ(got, (QJsonObject{{"stage", "call-asr"},
                                        {"live", ASREngineChoice::rawValue(c.live)},
                                        {"shadow", c.shadow},
                                        {"stem", "2025-01-02_0930-AB12CD34"},
                                        {"msLive", 4321},
                                        {"wordsLive", 4},
                                        {"wordsShadow", c.sideText->isEmpty() ? 0 : 4}}));
            EXPECT_TRUE(rowsOf("shadow-error").isEmpty());
        } else {
            EXPECT_TRUE(rowsOf("shadow").isEmpty());
            EXPECT_EQ(sideFiles(), QStringList());
            const QList<QJsonObject> errors = rowsOf("shadow-error");
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(fields(errors[0]), (QJsonObject{{"stage", "call-asr"},
                                                      {"stem", "2025-01-02_0930-AB12CD34"},
                                                      {"engine", c.shadow},
                                                      {"message", c.message}}));
        }
    }
}

TEST_F(ShadowCompareTest, TheProgramsCallShadowGoesThroughThePipeline) {
    // A recording the pipeline cannot load: the loader's own reason is the row's message.
    const QString audio = home.path() + "/Audio/2025-05-06_1100-GONE0001.m4a";
    ShadowCompare::callASR(audio, std::nullopt, ASREngineChoice::Scribe, {}, 1, true);
    ASSERT_TRUE(ShadowCompare::waitForShadows(60000));
    const QList<QJsonObject> errors = rowsOf("shadow-error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].value("engine"), "local");
    EXPECT_EQ(errors[0].value("stem"), "2025-05-06_1100-GONE0001");
    EXPECT_FALSE(errors[0].value("message").toString().isEmpty());
    EXPECT_EQ(sideFiles(), QStringList());
}

TEST_F(ShadowCompareTest, ACallShadowBooksIntoNoNote) {
    // Another note's live run is being tracked while the shadow pays.
    const QString other = home.write("lib/Calls/Other.md", "---\nstatus: analyzed\n---\n\n## Conversation\n");
    const QString own = home.write("lib/Calls/Own.md", "---\nstatus: analyzed\n---\n\n## Conversation\n");
    const auto paying = [](const QString&, const std::optional<QString>&, ASREngineChoice::Value) {
        CloudMeter::call({CloudStage::callASR, s("elevenlabs"), s("scribe_v2"), 10, {}, {}, 60.0, 0.5, {}});
        return CallPipeline::Transcription{{{0, 1, s("paid words"), s("Mic")}}, Attribution::cloud, {}, {}};
    };
    CallCost::track(own, [&] {
        CallCost::track(other, [&] {
            ShadowCompare::callASR(s("/r/Own.m4a"), std::nullopt, ASREngineChoice::Local, {}, 1, true, paying);
            ASSERT_TRUE(ShadowCompare::waitForShadows(30000));
        });
    });
    for (const QString& note : {own, other})
        EXPECT_EQ(Frontmatter::value(*AtomicFile::readText(note), "cloud_cost_usd"), std::nullopt) << note.toStdString();
    EXPECT_EQ(rowsOf("cloud-call").size(), 1);  // the service's own metering row
    EXPECT_EQ(rowsOf("shadow").size(), 1);
}

TEST(ShadowCompareAnalysisText, WriteUps) {
    CallAnalysis empty;
    empty.title = "";
    empty.summary = "";
    EXPECT_EQ(ShadowCompare::analysisMarkdown(empty, s("ollama")),
              "# (no title)\n"
              "\n"
              "Shadow analysis by `ollama`. Not the note: nothing here was grounded,\n"
              "checked against the transcript, or written into the call.\n"
              "- kind: other\n"
              "- project: -\n"
              "- participants: -\n"
              "- topics: -\n"
              "\n"
              "## Summary\n"
              "(none)\n");

    CallAnalysis full;
    full.title = "Roof repair";
    full.kind = "meeting";
    full.project = "";
    full.participants = {"Ana", "Bo"};
    full.topics = {"tiles"};
    full.speaker_names = {{"Remote 2", "Bo"}, {"Mic", "Owner"}, {"Remote 1", "Ana"}};
    full.summary = "Tiles come Tuesday.";
    full.named_by_quote = QMap<QString, QString>{{"Remote 1", "I am Ana"}};
    full.commitments = std::vector<Commitment>{{"Mic", "call back", "I will call"}};
    EXPECT_EQ(ShadowCompare::analysisMarkdown(full, s("codex")),
              "# Roof repair\n"
              "\n"
              "Shadow analysis by `codex`. Not the note: nothing here was grounded,\n"
              "checked against the transcript, or written into the call.\n"
              "- kind: meeting\n"
              "- project: \n"
              "- participants: Ana, Bo\n"
              "- topics: tiles\n"
              "- speaker Mic: Owner\n"
              "- speaker Remote 1: Ana\n"
              "- speaker Remote 2: Bo\n"
              "\n"
              "## Summary\n"
              "Tiles come Tuesday.\n");
}

TEST(ShadowCompareAnalysisText, LiveSummary) {
    const struct {
        const char* name;
        QString note;
        QString summary;
        int words;
    } cases[] = {
        {"no summary section", s("---\ntitle: x\n---\n\n## Conversation\nhi there\n"), s(""), 0},
        {"stamps are removed before counting",
         s("# T\n\n## Summary\nThe roofers arrive on Tuesday. [00:01:10] Done. [unverified]\n\n## Conversation\n**Mic**: a b c\n"),
         s("The roofers arrive on Tuesday. Done."), 6},
        {"five words with two stamps", s("## Summary\nAna sends tiles. [00:00:05] Bo pays. [unverified]\n"),
         s("Ana sends tiles. Bo pays."), 5},
        {"the rest of the heading line counts", s("## Summary extra\nbody\n## Next\nno"), s("extra\nbody"), 2},
        {"a level-three heading stays inside", s("## Summary\nA.\n### Detail\nB.\n## Commitments\nC."),
         s("A.\n### Detail\nB."), 4},
        {"the heading is case-sensitive", s("## summary\nA b c\n"), s(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShadowCompare::summarySection(c.note), c.summary);
        EXPECT_EQ(ShadowCompare::wordCount(ShadowCompare::summarySection(c.note)), c.words);
    }
}

TEST_F(ShadowCompareTest, AnalysisShadowRuns) {
    const QString root = home.path() + "/lib";
    const QByteArray noteText = "---\ntitle: Roof\nstatus: analyzed\n---\n\n## Summary\nAna sends tiles. [00:00:05] Bo "
                                "pays. [unverified]\n\n## Conversation\n**Mic** [00:00:00]: hello Ana\n";
    const QString note = home.write("lib/Calls/2025-03-04 Roof.md", noteText);
    const QString transcript = s("**Mic** [00:00:00]: hello Ana");
    CallAnalysis answer;
    answer.title = "Roof";
    answer.summary = "Tiles on Tuesday, paid by Bo.";

    const struct {
        const char* name;
        QString notePath;
        std::function<CallAnalysis(const AnalysisRequest&)> script;
        bool unwritable = false;
        std::optional<QString> message;  // set: one error row
    } cases[] = {
        {"a shadow answer is written up", note, [&](const AnalysisRequest&) { return answer; }, false, std::nullopt},
        {"a failing engine leaves the note alone", note,
         [](const AnalysisRequest&) -> CallAnalysis { throw AIEngineError::notConfigured(s("no stored key")); }, false,
         s("AI engine not configured: no stored key")},
        {"an unreadable note", root + "/Calls/Missing.md", [&](const AnalysisRequest&) { return answer; }, false, s("")},
        {"an unwritable side-file folder", note, [&](const AnalysisRequest&) { return answer; }, true, s("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QDir(QuilloryPaths::rawTranscriptDir()).removeRecursively();
        QFile::remove(QuilloryPaths::rawTranscriptDir());
        if (c.unwritable) home.write(QDir(home.path()).relativeFilePath(QuilloryPaths::rawTranscriptDir()), "x");
        std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(c.script);
        QString askedModel;
        ShadowCompare::runAnalysis(
            c.notePath, transcript, root, s("Owner"), AnalysisEngineChoice::ClaudeCLI,
            ShadowCompare::summarySection(QString::fromUtf8(noteText)), 777, ShadowCompare::AnalysisShadowEngine::codex,
            s("m-1"), Env(), [&](ShadowCompare::AnalysisShadowEngine which, const QString& model, const Env&) {
                EXPECT_EQ(which, ShadowCompare::AnalysisShadowEngine::codex);
                askedModel = model;
                struct Forward : AIEngine {
                    std::shared_ptr<ScriptedEngine> inner;
                    QString name() const override { return s("codex"); }
                    CallAnalysis analyze(const AnalysisRequest& r) const override { return inner->analyze(r); }
                };
                auto made = std::make_unique<Forward>();
                made->inner = engine;
                return std::unique_ptr<AIEngine>(std::move(made));
            });
        EXPECT_EQ(askedModel, "m-1");
        EXPECT_EQ(AtomicFile::read(note), noteText);  // the note is never touched
        const QString side = QuilloryPaths::rawTranscriptDir() + "/" + QFileInfo(c.notePath).completeBaseName() +
                             ".shadow-codex.md";
        if (!c.message) {
            EXPECT_EQ(engine->last.transcript.isEmpty(), false);
            EXPECT_EQ(AtomicFile::readText(side), ShadowCompare::analysisMarkdown(answer, s("codex")));
            const QList<QJsonObject> shadows = rowsOf("shadow");
            ASSERT_EQ(shadows.size(), 1);
            QJsonObject got = fields(shadows[0]);
            EXPECT_GE(got.take("msShadow").toInteger(-1), 0);
            EXPECT_EQ(got, (QJsonObject{{"stage", "analysis"},
                                        {"live", "claudeCLI"},
                                        {"shadow", "codex"},
                                        {"stem", "2025-03-04 Roof"},
                                        {"msLive", 777},
                                        {"wordsLive", 5},
                                        {"wordsShadow", 6}}));
        } else {
            EXPECT_FALSE(QFileInfo::exists(side));
            EXPECT_TRUE(rowsOf("shadow").isEmpty());
            const QList<QJsonObject> errors = rowsOf("shadow-error");
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].value("stage"), "analysis");
            EXPECT_EQ(errors[0].value("engine"), "codex");
            if (c.message->isEmpty()) EXPECT_FALSE(errors[0].value("message").toString().isEmpty());
            else EXPECT_EQ(errors[0].value("message"), *c.message);
        }
    }
}

TEST_F(ShadowCompareTest, ScheduledFromTheSwitchesAndTheLiveChoice) {
    const QString root = home.path() + "/lib";
    const QString note = home.write("lib/Calls/2025-03-04 Plan.md",
                                    "---\ntitle: Plan\n---\n\n## Summary\nWe plan. [00:00:01]\n\n## Conversation\n"
                                    "**Mic** [00:00:01]: we plan\n");
    // The owner's Codex tool: answers through the file after "-o".
    const QString codex = FakeTools::writeScript(
        home.path() + "/tools/codex",
        "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && printf '%s' '{\"title\":\"Plan B\",\"summary\":\"They "
        "plan it.\"}' > \"$a\"; prev=$a; done\n"
        "cat > /dev/null\n"
        "echo '{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":8,\"output_tokens\":3}}'\n");
    const struct {
        const char* name;
        QString live;
        bool shadowCompare, codexShadow;
        QString tool;
        QString outcome;  // "shadow", "shadow-error" or "" for nothing
    } cases[] = {
        {"switches off", s("claudeCLI"), false, false, codex, s("")},
        {"the Codex switch alone with a local live engine", s("ollama"), false, true, codex, s("")},
        {"the Codex switch alone with the Claude tool", s("claudeCLI"), false, true, codex, s("shadow")},
        {"no Codex tool", s("claudeCLI"), false, true, home.path() + "/tools/none", s("shadow-error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QDir(QuilloryPaths::rawTranscriptDir()).removeRecursively();
        const Settings defaults = Settings::standard();
        defaults.set("analysisEngine", c.live);
        defaults.set("shadowCompare", c.shadowCompare);
        defaults.set("codexShadow", c.codexShadow);
        defaults.set("codexCLIPath", c.tool);
        ShadowCompare::scheduleShadowAnalysis(note, s("**Mic** [00:00:01]: we plan"), root, s("Owner"), 1, 55);
        ASSERT_TRUE(ShadowCompare::waitForShadows(60000));
        const QList<QJsonObject> shadows = rowsOf("shadow");
        const QList<QJsonObject> errors = rowsOf("shadow-error");
        const QString side = QuilloryPaths::rawTranscriptDir() + "/2025-03-04 Plan.shadow-codex.md";
        if (c.outcome.isEmpty()) {
            EXPECT_TRUE(rows().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(QuilloryPaths::rawTranscriptDir()));
            continue;
        }
        ASSERT_EQ(shadows.size() + errors.size(), 1);
        if (c.outcome == "shadow") {
            ASSERT_EQ(shadows.size(), 1);
            EXPECT_EQ(shadows[0].value("live"), "claudeCLI");
            EXPECT_EQ(shadows[0].value("shadow"), "codex");
            EXPECT_EQ(shadows[0].value("msLive"), 55);
            EXPECT_EQ(shadows[0].value("wordsLive"), 2);
            EXPECT_EQ(shadows[0].value("wordsShadow"), 3);
            EXPECT_TRUE(AtomicFile::readText(side).value_or(QString()).startsWith("# Plan B\n"));
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].value("engine"), "codex");
            EXPECT_EQ(errors[0].value("stem"), "2025-03-04 Plan");
            EXPECT_FALSE(QFileInfo::exists(side));
        }
    }
}

}  // namespace
