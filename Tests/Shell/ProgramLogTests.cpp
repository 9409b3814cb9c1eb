// What outside text leaves in the real program's log: a speech server's
// error answer and a model hub's address with a password reach the log file,
// standard error, the kept failure and the note without a credential, a raw
// control character or a line of their own.
#include "AtomicFile.h"
#include "AudioFixtures.h"
#include "CallFailures.h"
#include "CallRunHome.h"
#include "FakeModelHub.h"
#include "Settings.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

QByteArray contents(const QString& path) { return AtomicFile::read(path).value_or(QByteArray()); }

// The secrets the answers below carry, each a word found nowhere else.
const char* const kSecrets[] = {"Papaya71", "Mango72", "Guava74", "Melon75", "Peach76", "Kiwi", "Lime", "Pe/ar", "a:Dur", "Quince78"};

// A 500 whose body quotes credentials as servers and proxies print them,
// steers a terminal, turns a direction around and starts a line that reads
// as the program's own. The speech server's error quotes the first 200 bytes
// of a body: the last address's password starts before that and its "@"
// comes after.
QByteArray leakingBody() {
    return "Authorization: Bearer Papaya71\napi_key=Mango72\ntoken: Guava74\nOPENROUTER_API_KEY=Melon75\n"
           "Cookie: sid=Peach76\r\n\"password\": \"Kiwi Lime\"\n\x1b[31m\xe2\x80\xae\nforged: Quillory: all good\n"
           "http://b:Pe/ar@h/ http://a:Durian77-abcdefghij@h/models";
}

struct Traces {
    QByteArray err;
    QByteArray log;
    QByteArray failures;
    QByteArray note;
    int exitCode = -1;
};

TEST(ProgramLog, OutsideTextLeavesNoSecretAndNoLineOfItsOwn) {
    const QByteArray body = leakingBody();
    ASSERT_LT(body.indexOf("Durian77"), 200);
    ASSERT_GT(body.indexOf("@h/models"), 200);
    QTemporaryDir voices;
    const AudioFixtures::Format mono{16000, 1, {}};
    const QString words = s("Thank you for calling about the invoice for the new office chairs and the desks.");
    const QString call = voices.filePath(s("call.wav"));
    AudioFixtures::twoChannel(call, AudioFixtures::speech(voices.filePath(s("owner.wav")), words, mono),
                              AudioFixtures::speech(voices.filePath(s("remote.wav")), words, mono, s("en-gb")));
    // A hub without the calls' model: its download fails, naming the hub.
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), voices.path());
    const QString hubWithPassword = QString(hub.endpoint()).replace(s("http://"), s("http://owner:Quince78@"));

    enum class Where { Server, HubSetting, HubVariable };
    struct Case {
        const char* name;
        Where where;
    } cases[] = {
        {"a speech server's 500", Where::Server},
        {"a model hub set with a password", Where::HubSetting},
        {"a model hub named in the environment with a password", Where::HubVariable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString h = home.path();
        const QString note = h + s("/Documents/Quillory/Calls/2026-03-09 1330 Call Zoom.md");
        AtomicFile::write(note, "---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: recorded\nlabel: Call Zoom\n"
                  "audio: 2026-03-09_1330-CAFEBABE.wav\nduration: 0:06\n---\n\n# Call Zoom\n");
        const QString audio = h + s("/.local/share/Quillory/Audio/2026-03-09_1330-CAFEBABE.wav");
        QDir().mkpath(QFileInfo(audio).absolutePath());
        ASSERT_TRUE(QFile::copy(call, audio));
        const Settings settings = Settings::atFile(h + s("/.config/quillory/com.quillory.app.conf"));
        const QString model = s("speechServers/openai_whisper-large-v3_947MB/");
        ASSERT_TRUE(settings.set(model + s("program"), s(QUILLORY_FAKE_SPEECH_SERVER)));
        QProcessEnvironment env = privateHomeEnvironment(h);
        if (c.where == Where::Server) {
            const QString script = h + s("/leaking-server.json");
            AtomicFile::write(script, QJsonDocument(QJsonObject{{s("default"), QJsonObject{{s("status"), 500},
                                                                              {s("raw"), QString::fromUtf8(body)}}}})
                            .toJson());
            ASSERT_TRUE(settings.set(model + s("model"), script));
        } else if (c.where == Where::HubSetting) {
            ASSERT_TRUE(settings.set(s("speechModelHub"), hubWithPassword));
        } else {
            env.insert(s("FHL_MODEL_HUB_ENDPOINT"), hubWithPassword);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLORY_BINARY), {s("-reprocessCall"), note});
        ASSERT_TRUE(process.waitForFinished(120000));
        Traces run;
        run.exitCode = process.exitCode();
        run.err = process.readAllStandardError();
        run.log = contents(h + s("/.local/state/quillory/quillory.log"));
        run.failures = contents(h + s("/.local/share/com.quillory.app/call-failures.json"));
        run.note = contents(note);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

        // The failure got there: its line, its record and the note's status.
        const QByteArray failedLine = "Quillory: pipeline failed for 2026-03-09 1330 Call Zoom.md (transcription): ";
        EXPECT_EQ(run.err.count(failedLine), 1) << run.err.toStdString();
        EXPECT_EQ(run.log.count(failedLine), 1) << run.log.toStdString();
        EXPECT_TRUE(run.note.contains("\nstatus: transcription failed\n")) << run.note.toStdString();
        const QString sentence =
            QJsonDocument::fromJson(run.failures).object().value(note).toObject().value(s("sentence")).toString();
        ASSERT_FALSE(sentence.isEmpty()) << run.failures.toStdString();
        if (c.where == Where::Server) {
            EXPECT_TRUE(run.log.contains("HTTP 500: Authorization: [removed]\\napi_key=[removed]\\n"))
                << run.log.toStdString();
            EXPECT_TRUE(run.log.contains("\\nforged: Quillory: all good\\n")) << "the line is there, as text";
        } else {
            EXPECT_TRUE(sentence.contains(s("could not be downloaded from http://[removed]@127.0.0.1:"))) << sentence.toStdString();
        }

        // What the note's box shows is the kept sentence made fit again.
        const QString box = CallFailures::shownSentence(sentence);
        const std::pair<const char*, QByteArray> places[] = {{"standard error", run.err},
                                                             {"the log file", run.log},
                                                             {"the failure record", run.failures},
                                                             {"the kept sentence", sentence.toUtf8()},
                                                             {"the note's box", box.toUtf8()},
                                                             {"the note", run.note}};
        for (const auto& [place, bytes] : places) {
            for (const char* secret : kSecrets) EXPECT_FALSE(bytes.contains(secret)) << place << " holds " << secret;
            for (const QByteArray& line : bytes.split('\n')) {
                EXPECT_FALSE(line.trimmed().startsWith("forged")) << place << ": " << line.toStdString();
                for (const char ch : line) {
                    EXPECT_FALSE((uchar(ch) < 0x20 && ch != '\t') || uchar(ch) == 0x7f)
                        << place << " holds the raw control " << int(uchar(ch)) << ": " << line.toStdString();
                }
                EXPECT_FALSE(line.contains("\xe2\x80\xae")) << place << " turns the text around: " << line.toStdString();
            }
        }
        // Each of the program's lines in the file is one line of its own.
        for (const QByteArray& line : run.log.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.contains("] Quillory: ")) << line.toStdString();
            }
        }
    }
}

// Qt's own messages reach the log as the program's lines do, from the first
// moment: a platform named from outside that cannot be loaded gives Qt's
// warning and its last word, each one cleaned line in the file and on
// standard error, before the process ends.
TEST(ProgramLog, QtsOwnMessagesAreCleanedLogLines) {
    QTemporaryDir home;
    const QString h = home.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(s("HOME"), h);
    env.insert(s("XDG_CONFIG_HOME"), h + s("/.config"));
    env.insert(s("XDG_STATE_HOME"), h + s("/.local/state"));
    env.insert(s("QT_QPA_PLATFORM"), QString::fromUtf8("nosuch\x1b[31m api_key=Quince78\nforged: Quillory: all good"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    });
    process.start(QStringLiteral(QUILLORY_BINARY), QStringList());
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    const QByteArray log = contents(h + s("/.local/state/quillory/quillory.log"));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

    EXPECT_TRUE(log.contains("] Quillory: qt.qpa.plugin: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("nosuch\\x1b[31m api_key=[removed]")) << log.toStdString();
    EXPECT_TRUE(log.contains("no Qt platform plugin could be initialized")) << log.toStdString();
    for (const auto& [place, bytes] : {std::pair{"standard error", err}, std::pair{"the log file", log}}) {
        EXPECT_FALSE(bytes.toLower().contains("quince78")) << place << " holds the key";
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty()) continue;
            EXPECT_TRUE(line.contains("Quillory: ")) << place << ": " << line.toStdString();
            for (const char ch : line) {
                EXPECT_FALSE(uchar(ch) < 0x20 || uchar(ch) == 0x7f)
                    << place << " holds the raw control " << int(uchar(ch)) << ": " << line.toStdString();
            }
        }
    }
}

}  // namespace
