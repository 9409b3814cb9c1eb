#include "PrivateTempFolder.h"
#include "AnalysisPrompt.h"
#include "AnalysisRequest.h"
#include "AtomicFile.h"
#include "CLIEngineError.h"
#include "CallAnalysis.h"
#include "CaptureJournal.h"
#include "CodexCLI.h"
#include "CodexCLIEngine.h"
#include "FakeTools.h"
#include "JournalRows.h"
#include "Owner.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

TEST(CodexCLIConfig, ModelFromConfigToml) {
    struct Case {
        const char* name;
        std::optional<QString> toml;
        std::optional<QString> model;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"quoted top-level model", "# c\n  model = \"gpt-x\"  # note\n", "gpt-x"},
        {"after a table header", "[profiles.a]\nmodel = \"gpt-x\"\n", std::nullopt},
        {"a longer key is passed over", "model_provider = \"p\"\nmodel=\"m2\"\n", "m2"},
        {"an empty value ends the search", "model = \"\"\nmodel = \"later\"\n", std::nullopt},
        {"unquoted and unclosed values are passed over", "model = gpt\nmodel = \"open\nmodel = \"ok\"\n", "ok"},
        {"tabs around", "\tmodel\t=\t\"tabbed\"\t\n", "tabbed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexCLI::configuredModel(c.toml), c.model);
    }
    EXPECT_EQ(CodexCLI::model(Env({{"QUILLORY_CODEX_MODEL", "env-m"}}), "model = \"file-m\""), "env-m");
    EXPECT_EQ(CodexCLI::model(Env({{"QUILLORY_CODEX_MODEL", ""}}), "model = \"file-m\""), "file-m");
    EXPECT_EQ(CodexCLI::model(Env(), std::nullopt), "gpt-6-astra");
    EXPECT_EQ(CodexCLI::effort(Env()), "medium");
    EXPECT_EQ(CodexCLI::codexHome(Env(), "/h"), "/h/.codex");
}

TEST(CodexCLIRun, Events) {
    struct Case {
        const char* name;
        std::optional<QString> last;
        QByteArray jsonl;
        QByteArray err;
        std::optional<CodexCLI::Reply> reply;
        QString sentence;
        int status = 0;
    };
    const QByteArray done1 = R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":2}})";
    const QByteArray done2 = R"({"type":"turn.completed","usage":{"input_tokens":30,"output_tokens":4}})";
    const Case cases[] = {
        {"the last turn's counts", "ANSWER", done1 + "\nnot json\n" + done2 + "\n", "",
         CodexCLI::Reply{"ANSWER", 30, 4}, {}},
        {"a last turn without usage reports none", " A ", done1 + "\n" + R"({"type":"turn.completed"})", "",
         CodexCLI::Reply{" A ", std::nullopt, std::nullopt}, {}},
        {"an error message is kept by a bare turn.failed",  "A",
         R"({"type":"error","message":"m"})" "\n" R"({"type":"turn.failed"})", "", std::nullopt,
         "codex CLI failed (0): m"},
        {"a later turn.failed message replaces it", "A",
         R"({"type":"error","message":"m"})" "\n" R"({"type":"turn.failed","error":{"message":"n"}})", "",
         std::nullopt, "codex CLI failed (0): n"},
        {"a lone turn.failed", std::nullopt, R"({"type":"turn.failed","error":{}})", "", std::nullopt,
         "codex CLI failed (0): turn failed"},
        {"a failure text holding a status", "A",
         R"({"type":"error","message":"{\"status\":401,\"detail\":\"x\"}"})", "", std::nullopt,
         R"(codex CLI failed (401): {"status":401,"detail":"x"})", 401},
        {"white space only", " \n\t", "", " oops \n", std::nullopt,
         "codex CLI returned unreadable output: exit 3, no final message: oops"},
        {"no message file", std::nullopt, "", "", std::nullopt, "codex CLI returned unreadable output: exit 3, no final message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const CodexCLI::Reply reply = CodexCLI::parseRun(c.last, c.jsonl, c.err, 3);
            ASSERT_TRUE(c.reply) << "no error";
            EXPECT_EQ(reply, *c.reply);
        } catch (const CLIEngineError& error) {
            ASSERT_FALSE(c.reply) << error.what();
            EXPECT_EQ(error.sentence(), c.sentence);
            EXPECT_EQ(error.status(), c.status);
        }
    }
}

class CodexCLITest : public ::testing::Test {
protected:
    PrivateTempFolder privateTemp;
    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    CodexCLIEngine engine(const QByteArray& events, const QByteArray& message) const {
        AtomicFile::write(home.path() + "/codex-events", events);
        AtomicFile::write(home.path() + "/codex-message", message);
        CodexCLIEngine e;
        e.model = "gpt-q";
        e.effort = "high\"\\";
        e.codexHome = home.path() + "/.codex";
        e.home = home.path();
        e.timeout = 20;
        e.journal = [path = journalPath()](const QString& ev, const QJsonObject& f) { CaptureJournal::append(ev, f, path); };
        // Records what it got; writes the message to the file after "-o".
        e.binary = FakeTools::writeScript(
            home.path() + "/tools/codex",
            "out=\"$HOME/codex-run\"; mkdir -p \"$out\"\n"
            "printf '%s\\0' \"$@\" > \"$out/argv\"\n"
            "cat /proc/$$/environ > \"$out/env\"\n"
            "cat > \"$out/stdin\"; cp system.txt \"$out/system\"\n"
            "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && cp \"$HOME/codex-message\" \"$a\"; prev=$a; done\n"
            "cat \"$HOME/codex-events\"\n");
        return e;
    }
    QList<QJsonObject> rows() const { return JournalRows::read(journalPath()); }

    TempHome home;
    AnalysisRequest request{"Ann", "", "", "", "Mic: call me\nRemote 1: ok", true, "", {}, ""};
};

TEST_F(CodexCLITest, RunsTheToolAsAgreed) {
    const CodexCLIEngine e =
        engine(R"({"type":"turn.completed","usage":{"input_tokens":8,"output_tokens":3}})" "\n",
               R"({"title":"Callback","summary":"Ann calls."})");
    EXPECT_EQ(e.analyze(request).title, "Callback");

    const QString run = home.path() + "/codex-run/";
    QList<QByteArray> argv = AtomicFile::read(run + "argv").value_or(QByteArray()).split('\0');
    argv.removeLast();
    ASSERT_EQ(argv.size(), 81);
    const QString work = QString::fromUtf8(argv[8]);
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith("quillory-codex-"));
    EXPECT_EQ(argv.mid(0, 12), (QList<QByteArray>{"exec", "--ignore-user-config", "--ignore-rules", "--ephemeral",
                                                  "--skip-git-repo-check", "-s", "read-only", "-C", argv[8], "-m",
                                                  "gpt-q", "-c"}));
    EXPECT_EQ(argv[12], R"(model_reasoning_effort="high\"\\")");
    EXPECT_EQ(argv[14], "model_instructions_file=\"" + (work + "/system.txt").toUtf8() + "\"");
    EXPECT_EQ(argv[16], R"(web_search="disabled")");
    EXPECT_EQ(argv[26], "include_environment_context=false");
    EXPECT_EQ(argv[27], "--disable");
    EXPECT_EQ(argv[28], "shell_tool");
    EXPECT_EQ(argv[74], "workspace_dependencies");
    EXPECT_EQ(argv.mid(75), (QList<QByteArray>{"--color", "never", "--json", "-o",
                                               (work + "/last-message.txt").toUtf8(), "-"}));

    QList<QByteArray> env = AtomicFile::read(run + "env").value_or(QByteArray()).split('\0');
    env.removeAll(QByteArray());
    std::sort(env.begin(), env.end());
    const QByteArray user = Owner::loginName().toUtf8();
    QList<QByteArray> expected{"CODEX_HOME=" + (home.path() + "/.codex").toUtf8(), "HOME=" + home.path().toUtf8(),
                               "LANG=en_US.UTF-8", "LOGNAME=" + user,
                               "PATH=/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin:" +
                                   (home.path() + "/tools").toUtf8(),
                               "USER=" + user};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env, expected);
    EXPECT_EQ(AtomicFile::readText(run + "stdin"), AnalysisPrompt::user(request));
    EXPECT_EQ(AtomicFile::readText(run + "system"), AnalysisPrompt::system());
    EXPECT_FALSE(QFileInfo::exists(work));

    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].value("provider").toString(), "codex-cli");
    EXPECT_EQ(rows()[0].value("model").toString(), "gpt-q");
    EXPECT_EQ(rows()[0].value("usd").toDouble(-1), 0.0);
    EXPECT_EQ(rows()[0].value("inputTokens").toInteger(), 8);
}

TEST_F(CodexCLITest, APathWithQuotesAndBackslashes) {
    const QStringList args = CodexCLI::arguments("m", "e", "/t/a\"b\\c", "/t/a\"b\\c/system.txt", "/t/last");
    EXPECT_EQ(args.size(), 81);
    EXPECT_EQ(args[14], R"(model_instructions_file="/t/a\"b\\c/system.txt")");
    EXPECT_EQ(args[8], "/t/a\"b\\c");
}

TEST_F(CodexCLITest, AFailedRunIsJournaledAndLeavesNothing) {
    const QStringList before = QDir(QDir::tempPath()).entryList({"quillory-codex-*"}, QDir::Dirs);
    const CodexCLIEngine e = engine(R"({"type":"turn.failed","error":{"message":"quota"}})" "\n", "ignored");
    try {
        e.analyze(request);
        ADD_FAILURE() << "no error";
    } catch (const CLIEngineError& error) {
        EXPECT_EQ(error.sentence(), "codex CLI failed (0): quota");
    }
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].value("event").toString(), "cloud-error");
    EXPECT_EQ(rows()[0].value("provider").toString(), "codex-cli");
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"quillory-codex-*"}, QDir::Dirs), before);
}

}  // namespace
