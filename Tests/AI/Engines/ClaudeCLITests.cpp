#include "PrivateTempFolder.h"
#include "AIEngineError.h"
#include "AnalysisPrompt.h"
#include "AnalysisRequest.h"
#include "AtomicFile.h"
#include "CLIEngineError.h"
#include "CallAnalysis.h"
#include "CaptureJournal.h"
#include "ClaudeCLI.h"
#include "ClaudeCLIEngine.h"
#include "FakeTools.h"
#include "JournalRows.h"
#include "KeychainKeys.h"
#include "Log.h"
#include "MemorySecretStore.h"
#include "Owner.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QStringList& claudeLogLines() {
    static QStringList lines;
    return lines;
}

// An engine that answers or fails as told, counting its calls.
class ChainStepEngine : public AIEngine {
public:
    ChainStepEngine(QString name, std::optional<QString> failure) : m_name(std::move(name)), m_failure(std::move(failure)) {}
    QString name() const override { return m_name; }
    CallAnalysis analyze(const AnalysisRequest&) const override {
        ++calls;
        if (m_failure) throw AIEngineError::notConfigured(*m_failure);
        CallAnalysis analysis;
        analysis.title = m_name + " answer";
        return analysis;
    }
    mutable int calls = 0;

private:
    QString m_name;
    std::optional<QString> m_failure;
};

QStringList scratchFolders(const QString& prefix) {
    return QDir(QDir::tempPath()).entryList({prefix + "*"}, QDir::Dirs);
}

class ClaudeCLITest : public ::testing::Test {
protected:
    PrivateTempFolder privateTemp;
    void SetUp() override {
        claudeLogLines().clear();
        Log::setSink([](const QString& line) { claudeLogLines() << line; });
    }
    void TearDown() override { Log::setSink(nullptr); }

    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    CloudMeter::Journal journal() const {
        return [path = journalPath()](const QString& e, const QJsonObject& f) { CaptureJournal::append(e, f, path); };
    }
    QList<QJsonObject> rows() const { return JournalRows::read(journalPath()); }
    // A fake tool that records its arguments (NUL-separated), its environment
    // and its standard input under $HOME/claude-run, then prints `output`.
    QString fakeClaude(const QByteArray& output, int exitCode = 0, const QByteArray& extra = {}) const {
        AtomicFile::write(home.path() + "/claude-output", output);
        return FakeTools::writeScript(home.path() + "/tools/claude",
                                      "out=\"$HOME/claude-run\"; mkdir -p \"$out\"\n"
                                      "printf '%s\\0' \"$@\" > \"$out/argv\"\n"
                                      "cat /proc/$$/environ > \"$out/env\"\n"
                                      "cat > \"$out/stdin\"; pwd > \"$out/pwd\"\n" +
                                          extra + "cat \"$HOME/claude-output\"\nexit " + QByteArray::number(exitCode) +
                                          "\n");
    }
    ClaudeCLIEngine engine(const QString& binary) const {
        ClaudeCLIEngine e;
        e.model = "sonnet";
        e.binary = binary;
        e.home = home.path();
        e.timeout = 20;
        e.journal = journal();
        return e;
    }
    static QByteArray envelope(const QByteArray& result) {
        return QJsonDocument(QJsonObject{{"type", "result"},
                                         {"result", QString(result)},
                                         {"usage", QJsonObject{{"input_tokens", 3}, {"cache_read_input_tokens", 4},
                                                               {"output_tokens", 5}}},
                                         {"modelUsage", QJsonObject{{"claude-sonnet-x", QJsonObject()}}}})
            .toJson(QJsonDocument::Compact);
    }

    TempHome home;
    SettingsSandbox settings;
    AnalysisRequest request{"Ann", "", "INDEX", "", "Mic: we ship friday\nRemote 1: fine", true, "", {}, ""};
};

TEST_F(ClaudeCLITest, RunsTheToolAsAgreed) {
    MemorySecretStore store;
    KeychainKeys::StoreOverride keys(store);
    KeychainKeys::store("sk-or-v1-STOREDKEY", CloudProvider::OpenRouter);
    const QString tool = fakeClaude("log line\n" + envelope(R"({"title":"Friday","summary":"Ship."})") + "\n");
    const auto before = scratchFolders("quillory-claude-");

    const CallAnalysis analysis = engine(tool).analyze(request);
    EXPECT_EQ(analysis.title, "Friday");

    const QString run = home.path() + "/claude-run/";
    QList<QByteArray> argv = AtomicFile::read(run + "argv").value_or(QByteArray()).split('\0');
    argv.removeLast();  // after the last NUL
    const QList<QByteArray> expected{"-p", "--output-format", "json", "--model", "sonnet", "--system-prompt",
                                     AnalysisPrompt::system().toUtf8(), "--safe-mode", "--setting-sources", "",
                                     "--strict-mcp-config", "--tools", "", "--disable-slash-commands",
                                     "--no-session-persistence"};
    EXPECT_EQ(argv, expected);

    QList<QByteArray> env = AtomicFile::read(run + "env").value_or(QByteArray()).split('\0');
    env.removeAll(QByteArray());
    std::sort(env.begin(), env.end());
    const QByteArray user = Owner::loginName().toUtf8();
    QList<QByteArray> expectedEnv{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1", "DISABLE_AUTOUPDATER=1",
                                  "HOME=" + home.path().toUtf8(), "LANG=en_US.UTF-8", "LOGNAME=" + user,
                                  "PATH=/usr/bin:/bin:/usr/sbin:/sbin:" + (home.path() + "/tools").toUtf8(),
                                  "USER=" + user};
    std::sort(expectedEnv.begin(), expectedEnv.end());
    EXPECT_EQ(env, expectedEnv);

    EXPECT_EQ(AtomicFile::readText(run + "stdin"), AnalysisPrompt::user(request));
    const QString folder = AtomicFile::readText(run + "pwd").value_or(QString()).trimmed();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("quillory-claude-")) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(scratchFolders("quillory-claude-"), before);
    for (const char* file : {"argv", "env", "stdin"})
        EXPECT_FALSE(AtomicFile::read(run + file).value_or(QByteArray()).contains("STOREDKEY")) << file;

    ASSERT_EQ(rows().size(), 1);
    const QJsonObject row = rows().first();
    EXPECT_EQ(row.value("event").toString(), "cloud-call");
    EXPECT_EQ(row.value("provider").toString(), "claude-cli");
    EXPECT_EQ(row.value("model").toString(), "claude-sonnet-x");
    EXPECT_EQ(row.value("usd").toDouble(-1), 0.0);
    EXPECT_EQ(row.value("inputTokens").toInteger(), 7);
    EXPECT_EQ(row.value("outputTokens").toInteger(), 5);
}

TEST_F(ClaudeCLITest, FailuresAreJournaledAndLeaveNoScratchFolder) {
    const auto before = scratchFolders("quillory-claude-");
    struct Case {
        const char* name;
        std::optional<QByteArray> output;  // absent: no executable
        int exitCode;
        double timeout;
        QString sentence;
        QStringList events;
        int status;
    };
    const Case cases[] = {
        {"no executable", std::nullopt, 0, 20,
         "claude CLI not found (looked in the usual install paths; set its path in defaults to override)",
         {"cloud-error"}, 0},
        {"no envelope", "plain words\n", 2, 20,
         "claude CLI returned unreadable output: exit 2, no result envelope", {"cloud-error"}, 0},
        {"an error envelope", R"({"type":"result","is_error":true,"result":"rate limited","api_error_status":429})", 1,
         20, "claude CLI failed (429): rate limited", {"cloud-error"}, 429},
        {"an answer that is no analysis", envelope("no json at all"), 0, 20,
         "AI engine returned an unusable response: ", {"cloud-call", "cloud-error"}, 0},
        {"past its limit", "", 0, 1, "claude CLI did not answer in 1s and was killed", {"cloud-error"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        ClaudeCLIEngine e = engine(c.output ? fakeClaude(*c.output, c.exitCode, c.timeout < 5 ? "sleep 30\n" : "")
                                            : QString());
        if (!c.output) e.binary.reset();
        e.timeout = c.timeout;
        try {
            e.analyze(request);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(c.sentence)) << error.what();
        }
        QStringList events;
        for (const QJsonObject& row : rows()) events << row.value("event").toString();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(rows().last().value("status").toInt(-1), c.status);
        EXPECT_EQ(rows().last().value("model").toString(), "sonnet");
        EXPECT_EQ(scratchFolders("quillory-claude-"), before);
    }
}

TEST_F(ClaudeCLITest, AnotherAccountsConfigurationIsRefusedBeforeAnythingRuns) {
    const QString tool = fakeClaude(envelope("{}"));
    struct Case {
        QString folder;
        bool refused;
    };
    const Case cases[] = {
        {home.path() + "/.claude-Work", true},
        {home.path() + "/WORKSPACE-claude/", true},
        {home.path() + "/work/.claude-slim", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QDir(home.path() + "/claude-run").removeRecursively();
        ClaudeCLIEngine e = engine(tool);
        e.configDir = c.folder;
        if (c.refused) {
            try {
                e.analyze(request);
                ADD_FAILURE() << "not refused";
            } catch (const CLIEngineError& error) {
                EXPECT_EQ(error.kind(), CLIEngineError::Kind::RefusedConfigDir);
                EXPECT_EQ(error.sentence(), "refusing Claude config dir " + c.folder + ": not the private account");
            }
            EXPECT_FALSE(QFileInfo::exists(home.path() + "/claude-run"));
        } else {
            e.analyze(request);
            const QByteArray env = AtomicFile::read(home.path() + "/claude-run/env").value_or(QByteArray());
            EXPECT_TRUE(env.contains("CLAUDE_CONFIG_DIR=" + c.folder.toUtf8() + '\0'));
        }
    }
}

TEST(ClaudeCLIEnvelope, Parsing) {
    struct Case {
        const char* name;
        QByteArray out;
        QByteArray err;
        std::optional<ClaudeCLI::Reply> reply;
        QString sentence;
    };
    const Case cases[] = {
        {"whole output first", R"({"type":"result","result":"WHOLE","modelUsage":{"b":{},"a":{}}})", "",
         ClaudeCLI::Reply{"WHOLE", "a", std::nullopt, std::nullopt}, {}},
        {"the last qualifying line wins",
         R"({"type":"result","result":"EARLY"})" "\nnoise\n" R"({"type":"result","result":" LATE "})" "\n"
         R"({"type":"other","result":"X"})" "\n{broken\n",
         "", ClaudeCLI::Reply{" LATE ", "asked", std::nullopt, std::nullopt}, {}},
        {"token counts: integers only, summed",
         R"({"type":"result","result":"T","usage":{"input_tokens":1,"cache_creation_input_tokens":2.5,"cache_read_input_tokens":4,"output_tokens":"9"}})",
         "", ClaudeCLI::Reply{"T", "asked", 5, std::nullopt}, {}},
        {"usage not an object", R"({"type":"result","result":"T","usage":[1]})", "",
         ClaudeCLI::Reply{"T", "asked", std::nullopt, std::nullopt}, {}},
        {"is_error without message or status", R"({"type":"result","is_error":true,"result":""})", "", std::nullopt,
         "claude CLI failed (0): is_error with no message"},
        {"is_error that is no Boolean is no error", R"({"type":"result","is_error":"true","result":"R"})", "",
         ClaudeCLI::Reply{"R", "asked", std::nullopt, std::nullopt}, {}},
        {"empty result", R"({"type":"result","result":7})", "", std::nullopt,
         "claude CLI returned unreadable output: empty result"},
        {"no envelope, standard error quoted", "Error: bad\n", "\n  not logged in \n", std::nullopt,
         "claude CLI returned unreadable output: exit 1, no result envelope: not logged in"},
        {"no envelope, nothing on standard error", "", " \n", std::nullopt,
         "claude CLI returned unreadable output: exit 1, no result envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const ClaudeCLI::Reply reply = ClaudeCLI::parseEnvelope(c.out, c.err, 1, "asked");
            ASSERT_TRUE(c.reply) << "no error";
            EXPECT_EQ(reply.text, c.reply->text);
            EXPECT_EQ(reply.model, c.reply->model);
            EXPECT_EQ(reply.inputTokens, c.reply->inputTokens);
            EXPECT_EQ(reply.outputTokens, c.reply->outputTokens);
        } catch (const CLIEngineError& error) {
            ASSERT_FALSE(c.reply) << error.what();
            EXPECT_EQ(error.sentence(), c.sentence);
        }
    }
}

TEST(ClaudeCLIChoices, ModelBinaryAndConfiguration) {
    TempHome home;
    SettingsSandbox sandbox;
    const Settings defaults = Settings::standard();
    struct ModelCase {
        double minutes;
        QHash<QString, QString> env;
        QString model;
    };
    const ModelCase models[] = {
        {45, {}, "sonnet"},
        {45.01, {}, "opus"},
        {10, {{"QUILLORY_CLAUDE_MODEL", ""}}, "sonnet"},
        {10, {{"QUILLORY_CLAUDE_MODEL", "haiku"}, {"QUILLORY_CLAUDE_MODEL_LONG", "x"}}, "haiku"},
        {60, {{"QUILLORY_CLAUDE_MODEL", "haiku"}, {"QUILLORY_CLAUDE_MODEL_LONG", "big"}}, "big"},
    };
    for (const ModelCase& c : models) EXPECT_EQ(ClaudeCLI::model(c.minutes, Env(c.env)), c.model) << c.minutes;

    const QString installed = FakeTools::writeScript(home.path() + "/.local/bin/claude", "exit 0");
    const QString chosen = FakeTools::writeScript(home.path() + "/mine/claude", "exit 0");
    const QString plain = home.write("plain/claude", "not executable");
    defaults.set("claudeCLIPath", chosen);
    EXPECT_EQ(ClaudeCLI::resolveBinary(Env({{"QUILLORY_CLAUDE_BIN", plain}}), defaults, home.path()), chosen);
    defaults.set("claudeCLIPath", "");
    EXPECT_EQ(ClaudeCLI::resolveBinary(Env({{"QUILLORY_CLAUDE_BIN", plain}}), defaults, home.path()), installed);
    QFile::remove(installed);
    EXPECT_EQ(ClaudeCLI::resolveBinary(Env(), defaults, home.path() + "/nobody"), std::nullopt);

    EXPECT_EQ(ClaudeCLI::configDir(Env(), defaults, home.path()), std::nullopt);
    QDir().mkpath(home.path() + "/.claude-slim");
    EXPECT_EQ(ClaudeCLI::configDir(Env(), defaults, home.path()), home.path() + "/.claude-slim");
    defaults.set("claudeCLIConfigDir", "/cfg/stored");
    EXPECT_EQ(ClaudeCLI::configDir(Env({{"QUILLORY_CLAUDE_CONFIG_DIR", ""}}), defaults, home.path()),
              QString("/cfg/stored"));
    EXPECT_EQ(ClaudeCLI::configDir(Env({{"QUILLORY_CLAUDE_CONFIG_DIR", "/cfg/env"}}), defaults, home.path()),
              QString("/cfg/env"));
}

TEST_F(ClaudeCLITest, TheChain) {
    struct Case {
        const char* name;
        bool cloudKey;
        bool cloudFails;
        bool localFails;
        QList<QJsonObject> rows;
        std::optional<QString> answer;
    };
    const QString primaryError = "AI engine not configured: primary down";
    const Case cases[] = {
        {"no cloud key: skipped, then the local engine", false, false, false,
         {QJsonObject{{"from", "claude-cli"}, {"to", "ollama"}, {"reason", primaryError},
                      {"skipped", QJsonArray{"openrouter"}}}},
         "ollama answer"},
        {"the cloud engine fails too, the local one answers", true, true, false,
         {QJsonObject{{"from", "claude-cli"}, {"to", "openrouter"}, {"reason", primaryError}},
          QJsonObject{{"from", "openrouter"}, {"to", "ollama"}, {"reason", "AI engine not configured: cloud down"}}},
         "ollama answer"},
        {"everything fails: the last error", false, false, true,
         {QJsonObject{{"from", "claude-cli"}, {"to", "ollama"}, {"reason", primaryError},
                      {"skipped", QJsonArray{"openrouter"}}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        auto primary = std::make_shared<ChainStepEngine>("claude-cli", QString("primary down"));
        auto cloud = std::make_shared<ChainStepEngine>("openrouter",
                                                      c.cloudFails ? std::optional<QString>("cloud down") : std::nullopt);
        auto local = std::make_shared<ChainStepEngine>("ollama",
                                                      c.localFails ? std::optional<QString>("local down") : std::nullopt);
        const FallbackEngine chain(
            primary,
            {{"openrouter", [&]() -> std::shared_ptr<const AIEngine> { return c.cloudKey ? cloud : nullptr; }},
             {"ollama", [&] { return local; }}},
            journal());
        EXPECT_EQ(chain.name(), "claude-cli");
        try {
            EXPECT_EQ(chain.analyze(request).title, c.answer);
        } catch (const AIEngineError& error) {
            EXPECT_FALSE(c.answer);
            EXPECT_EQ(error.sentence(), "AI engine not configured: local down");
        }
        QList<QJsonObject> got;
        for (QJsonObject row : rows()) {
            EXPECT_EQ(row.take("event").toString(), "analysis-fallback");
            EXPECT_EQ(row.take("stage").toString(), "analysis");
            row.remove("ts");
            got << row;
        }
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(claudeLogLines().last(),
                  "Quillory: analysis fell back from " + got.last().value("from").toString() + " to ollama: " +
                      got.last().value("reason").toString());
    }
}

TEST_F(ClaudeCLITest, TheBuiltChainFallsBackWithoutAKey) {
    FakeTools::writeScript(home.path() + "/tools/failing", "echo 'Error: not logged in' >&2; exit 1");
    qputenv("QUILLORY_CLAUDE_BIN", QFile::encodeName(home.path() + "/tools/failing"));
    auto local = std::make_shared<ChainStepEngine>("ollama", std::nullopt);
    const FallbackEngine chain = ClaudeCLI::withFallback(
        10, Env(), [] { return false; }, [&] { return local; }, journal());
    qunsetenv("QUILLORY_CLAUDE_BIN");
    ASSERT_EQ(chain.rungs().size(), 2u);
    EXPECT_EQ(chain.rungs()[0].name, "openrouter");
    EXPECT_EQ(chain.analyze(request).title, "ollama answer");
    QStringList events;
    for (const QJsonObject& row : rows()) events << row.value("event").toString();
    EXPECT_EQ(events, QStringList({"cloud-error", "analysis-fallback"}));
    EXPECT_EQ(rows().last().value("skipped").toArray(), QJsonArray({"openrouter"}));
    EXPECT_EQ(rows().first().value("provider").toString(), "claude-cli");
}

}  // namespace
