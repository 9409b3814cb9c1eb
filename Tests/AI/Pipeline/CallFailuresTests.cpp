#include "AIEngineError.h"
#include "CallFailures.h"
#include "FakeModelHub.h"
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "HTTPClientError.h"
#include "LoopbackHttp.h"
#include "ModelStore.h"
#include "QuilloryConfig.h"
#include "ReservedPort.h"
#include "SettingsSandbox.h"
#include "SpeechModelFetch.h"
#include "SpeechServerConfig.h"
#include "SpeechServerError.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

TEST(CallFailuresTest, CausesOfErrors) {
    const SpeechServerConfig config{s("openai_whisper-large-v3"), s("large-v3"), 0, {}, {}, {}};
    const AIEngineError noServer = AIEngineError::notConfigured(config.notConfiguredDetail(s("no model file")));
    const AIEngineError noTurns = AIEngineError::notConfigured(s("transcription returned no turns over 40s of speech"));
    const AIEngineError badReply = AIEngineError::badResponse(s("no speech server for the model \"x\""));
    const std::runtime_error plain("no speech server for the model \"x\"");
    struct Case {
        const char* name;
        const std::exception& error;
        bool analysis;
        CallFailures::Cause cause;
    };
    const Case cases[] = {
        {"no server", noServer, false, CallFailures::Cause::NoSpeechServer},
        {"no turns", noTurns, false, CallFailures::Cause::Other},
        {"bad reply naming a server", badReply, false, CallFailures::Cause::Other},
        {"plain error with the words", plain, false, CallFailures::Cause::Other},
        {"analysis engine missing", noTurns, true, CallFailures::Cause::NoAnalysisEngine},
        {"analysis reply unusable", badReply, true, CallFailures::Cause::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(CallFailures::causeOf(c.error, c.analysis), c.cause) << c.name;
    // Each cause says what to do; none holds the error's own words.
    for (CallFailures::Cause cause : {CallFailures::Cause::NoSpeechServer, CallFailures::Cause::NoAnalysisEngine, CallFailures::Cause::Other})
        EXPECT_TRUE(CallFailures::advice(cause).contains(s("Regenerate"))) << int(cause);
    EXPECT_TRUE(CallFailures::advice(CallFailures::Cause::NoSpeechServer).contains(s("whisper-server")));
    EXPECT_TRUE(CallFailures::advice(CallFailures::Cause::NoSpeechServer).contains(SpeechServerConfig::modelCacheDir()));
}

// An analysis whose engine's connection failed has no engine when nothing
// listens on the local language model's port, and another cause when a
// server runs there and failed to answer; a transcription's failed
// connection is never the no-engine cause.
TEST(CallFailuresTest, AFailedConnectionIsNoEngineOnlyWithoutALocalServer) {
    QTcpServer running;
    ASSERT_TRUE(running.listen(QHostAddress::LocalHost));
    const quint16 closed = ReservedPort::take();
    const HTTPClientError refused = HTTPClientError::requestFailed(s("Connection refused"));
    const HTTPClientError badAddress = HTTPClientError::invalidURL();
    const AIEngineError notSetUp = AIEngineError::notConfigured(s("Ollama not reachable at http://127.0.0.1:11434/"));
    struct Case {
        const char* name;
        const std::exception& error;
        bool serverRuns;
        bool analysis;
        CallFailures::Cause cause;
    };
    const Case cases[] = {
        {"refused, no local server", refused, false, true, CallFailures::Cause::NoAnalysisEngine},
        {"refused, a local server runs", refused, true, true, CallFailures::Cause::Other},
        {"a transcription refused", refused, false, false, CallFailures::Cause::Other},
        {"no connection tried", badAddress, false, true, CallFailures::Cause::Other},
        {"not set up, a local server runs", notSetUp, true, true, CallFailures::Cause::NoAnalysisEngine},
    };
    for (const Case& c : cases) {
        qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(c.serverRuns ? running.serverPort() : closed));
        EXPECT_EQ(CallFailures::causeOf(c.error, c.analysis), c.cause) << c.name;
    }
    qunsetenv("QUILLORY_OLLAMA_PORT");
}

// Which failed transcriptions may get through later without any change, by
// what failed: a server that did not answer or ran out of time, an error
// status of 500 and up, a connection that failed, and of a model download a
// hub out of reach, a transfer that broke off or came short or garbled.
// Failures that would repeat: no server for the model, a reply that cannot
// be used, a hub that lacks the file or lists no checksum, an address the
// setting may not name, and anything not known to pass.
TEST(CallFailuresTest, PassingAndRepeatingFailures) {
    const SpeechServerConfig config{s("openai_whisper-large-v3"), s("large-v3"), 0, {}, {}, {}};
    struct Case {
        const char* name;
        std::exception_ptr error;
        CallFailures::Cause cause;
        bool passes;
    };
    const std::vector<Case> thrown = {
        {"no answer on the server's port", std::make_exception_ptr(SpeechServerError::noAnswer(8178, s("large-v3"))),
         CallFailures::Cause::Other, true},
        {"the server's time limit", std::make_exception_ptr(SpeechServerError::timedOut(8178, s("large-v3"))),
         CallFailures::Cause::Other, true},
        {"the channel's time limit",
         std::make_exception_ptr(SpeechServerError::pastLimit(s("Whisper did not finish the mic channel within 480 s"))),
         CallFailures::Cause::Other, true},
        {"the connection went", std::make_exception_ptr(LoopbackHttp::Error(LoopbackHttp::Error::Kind::Unreachable, s("gone"))),
         CallFailures::Cause::Other, true},
        {"a garbled answer", std::make_exception_ptr(LoopbackHttp::Error(LoopbackHttp::Error::Kind::Protocol, s("garbled"))),
         CallFailures::Cause::Other, false},
        {"HTTP 503", std::make_exception_ptr(AIEngineError::badStatus(503, s("speech server (large-v3) HTTP 503: busy"))),
         CallFailures::Cause::Other, true},
        {"HTTP 500", std::make_exception_ptr(AIEngineError::badStatus(500, s("speech server (large-v3) HTTP 500: oops"))),
         CallFailures::Cause::Other, true},
        {"HTTP 400", std::make_exception_ptr(AIEngineError::badStatus(400, s("speech server (large-v3) HTTP 400: no"))),
         CallFailures::Cause::Other, false},
        {"an answer without text", std::make_exception_ptr(AIEngineError::badResponse(s("speech server (large-v3) HTTP 503"))),
         CallFailures::Cause::Other, false},
        {"no server program or model",
         std::make_exception_ptr(AIEngineError::notConfigured(config.notConfiguredDetail(s("no model file")))),
         CallFailures::Cause::NoSpeechServer, false},
        {"a refused server",
         std::make_exception_ptr(AIEngineError::notConfigured(config.notConfiguredDetail(s("the server on its port was refused (user 7)")))),
         CallFailures::Cause::NoSpeechServer, false},
        {"no turns", std::make_exception_ptr(AIEngineError::notConfigured(s("transcription returned no turns over 40s of speech"))),
         CallFailures::Cause::Other, false},
        {"a plain error", std::make_exception_ptr(std::runtime_error("the note cannot be read")), CallFailures::Cause::Other, false},
    };

    // Real downloads from a loopback hub, each failing its own way.
    QTemporaryDir repository;
    QFile model(repository.filePath(s("ggml-base.bin")));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write(QByteArray(1536 * 1024, 'w'));
    model.close();
    struct Download {
        const char* name;
        std::function<void(FakeModelHub&)> fault;
        const char* tag;
        bool passes;
    };
    const Download downloads[] = {
        {"the hub out of reach", [](FakeModelHub& hub) { hub.stop(); }, "base", true},
        {"the hub's 503", [](FakeModelHub& hub) { hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::failing(503)); }, "base", true},
        {"cut with its length", [](FakeModelHub& hub) { hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::cut(700 * 1024, true)); },
         "base", true},
        {"cut without a length",
         [](FakeModelHub& hub) { hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::cut(700 * 1024, false)); }, "base", true},
        {"no checksum listed", [](FakeModelHub& hub) { hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::withoutOid()); },
         "base", false},
        {"a file the hub lacks", [](FakeModelHub&) {}, "small", false},
    };
    std::vector<Case> cases = thrown;
    for (const Download& d : downloads) {
        FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
        d.fault(hub);
        const ModelStore store(std::make_shared<FoundationTransport>(std::chrono::seconds(5)),
                               std::make_shared<FoundationFileSystem>(QString()), hub.endpoint());
        try {
            SpeechModelFetch::fetch(s(d.tag), store);
            ADD_FAILURE() << d.name << ": downloaded";
        } catch (...) {
            cases.push_back({d.name, std::current_exception(), CallFailures::Cause::Other, d.passes});
        }
    }
    {
        // A hub address the setting may not name never reaches the network.
        SettingsSandbox sandbox;
        sandbox.settings().set(s("speechModelHub"), s("http://models.example.org"));
        try {
            SpeechModelFetch::fetch(s("base"), sandbox.settings());
            ADD_FAILURE() << "an http hub elsewhere";
        } catch (...) {
            cases.push_back({"a hub the setting may not name", std::current_exception(), CallFailures::Cause::Other, false});
        }
    }

    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            const CallFailures::Failure failure = CallFailures::of(error, CallFailures::Stage::Transcription);
            EXPECT_EQ(failure.cause, c.cause) << c.name;
            EXPECT_EQ(failure.passes, c.passes) << c.name << ": " << error.what();
            EXPECT_EQ(failure.sentence, CallFailures::shownSentence(QString::fromUtf8(error.what()))) << c.name;
            EXPECT_FALSE(failure.sentence.isEmpty()) << c.name;
            // An analysis is tried again at each start whatever failed.
            EXPECT_FALSE(CallFailures::of(error, CallFailures::Stage::Analysis).passes) << c.name;
        }
    }
    QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
    QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
}

// An error's sentence is outside text: it may hold a server's or a hub's
// words. It is kept and shown as one line of plain text without controls or
// invisible direction marks, without keys or credentials, and bounded.
TEST(CallFailuresTest, TheSentenceIsKeptAsOutsideText) {
    struct Case {
        const char* name;
        QString text;
        QString kept;
    };
    const QString longWord = QString(600, QLatin1Char('x'));
    const Case cases[] = {
        {"a plain sentence", s("The speech model Whisper base could not be downloaded from https://huggingface.co: the hub "
                               "could not be reached (Host huggingface.co not found)."),
         s("The speech model Whisper base could not be downloaded from https://huggingface.co: the hub could not be "
           "reached (Host huggingface.co not found).")},
        {"line breaks and tabs", s("HTTP 500:\r\n# Heading\n---\tstatus: analyzed\u2028next\u0085end"),
         s("HTTP 500: # Heading --- status: analyzed next end")},
        {"controls", s("a\x01" "b\x1b[31mc\x7f" "d\u009be"), s("ab[31mcde")},
        {"direction controls", u(u"file \u202Egpj.exe\u202C and \u2066x\u2069 \u200Fy\u200E \u061Cz \uFEFFw"),
         s("file gpj.exe and x y z w")},
        {"markup stays text", s("<b>bold</b> &amp; <a href=\"x\">link</a>"), s("<b>bold</b> &amp; <a href=\"x\">link</a>")},
        {"an authorization header", s("HTTP 401: {\"echo\": \"Authorization: Bearer sk-or-v1-0123456789abcdef\"}"),
         s("HTTP 401: {\"echo\": \"Authorization: [removed]\"}")},
        {"a bearer token alone", s("sent Bearer abcdefghijklmnop0123 to the host"), s("sent Bearer [removed] to the host")},
        {"a key field", s("request {\"xi-api-key\": \"0123456789abcdef0123\", \"model\": \"scribe_v1\"}"),
         s("request {\"xi-api-key\": \"[removed]\", \"model\": \"scribe_v1\"}")},
        {"a key in a query", s("GET https://hub.example/x?api_key=supersecret&y=1: HTTP 403"),
         s("GET https://hub.example/x?api_key=[removed]&y=1: HTTP 403")},
        {"a password in an address", s("GET https://owner:hunter2@hub.example/api: refused"),
         s("GET https://[removed]@hub.example/api: refused")},
        {"a service key on its own", s("the key sk_3f9a8b7c6d5e4f3a2b1c was refused"), s("the key [removed] was refused")},
        {"a checksum stays", s("sha256 ") + QString(64, QLatin1Char('a')), s("sha256 ") + QString(64, QLatin1Char('a'))},
        {"bounded", longWord, QString(CallFailures::kSentenceLength - 1, QLatin1Char('x')) + QChar(0x2026)},
        {"never half a character", QString(CallFailures::kSentenceLength - 2, QLatin1Char('x')) + u(u"\U0001F600\U0001F600"),
         QString(CallFailures::kSentenceLength - 2, QLatin1Char('x')) + QChar(0x2026)},
        {"nothing", s(" \n\t "), QString()},
    };
    for (const Case& c : cases) {
        const QString kept = CallFailures::shownSentence(c.text);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_LE(kept.size(), CallFailures::kSentenceLength) << c.name;
        EXPECT_EQ(CallFailures::shownSentence(kept), kept) << c.name << ": made fit once is fit";
    }
}

// The sentence the box shows is in words: a connection's failure names what
// could not be reached, never its kind's identifier; a speech server that
// started with its model but answered its first test too slowly is said as
// slow, with no advice to install what is there, and may pass later.
TEST(CallFailuresTest, AFailureIsSaidInWords) {
    using Stage = CallFailures::Stage;
    const SpeechServerError slow =
        SpeechServerError::slowToStart(8178, s("large-v3_947MB"), 60, s("/home/o/.config/quillory/speech-server-x.log"));
    const AIEngineError answered = AIEngineError::badStatus(
        500, s("Ollama at http://127.0.0.1:11434/ answered HTTP 500: model runner has unexpectedly stopped"));
    struct Case {
        const char* name;
        std::exception_ptr error;
        Stage stage;
        QString sentence;
        CallFailures::Cause cause;
        bool passes;
    };
    const Case cases[] = {
        {"an analysis refused", std::make_exception_ptr(HTTPClientError::requestFailed(s("Connection refused"))), Stage::Analysis,
         s("The AI engine could not be reached: Connection refused"), CallFailures::Cause::Other, false},
        {"an analysis that stalled", std::make_exception_ptr(HTTPClientError::stalled(std::chrono::seconds(60))), Stage::Analysis,
         s("The AI engine stopped answering: nothing came for 60 s"), CallFailures::Cause::Other, false},
        {"a cloud transcription refused", std::make_exception_ptr(HTTPClientError::requestFailed(s("Host not found"))),
         Stage::Transcription, s("The cloud speech service could not be reached: Host not found"), CallFailures::Cause::Other,
         true},
        {"a bad address", std::make_exception_ptr(HTTPClientError::invalidURL()), Stage::Analysis,
         s("The AI engine's address is not a valid web address"), CallFailures::Cause::Other, false},
        {"a speech server too slow to start", std::make_exception_ptr(slow), Stage::Transcription, slow.sentence(),
         CallFailures::Cause::Other, true},
        // It answered: neither missing nor out of reach.
        {"an engine that answered with an error", std::make_exception_ptr(answered), Stage::Analysis,
         s("AI engine returned an unusable response: Ollama at http://127.0.0.1:11434/ answered HTTP 500: model runner has "
           "unexpectedly stopped"),
         CallFailures::Cause::Other, false},
    };
    // A local language model's server runs: a refused connection is that
    // server's failure, not a missing engine.
    QTcpServer running;
    ASSERT_TRUE(running.listen(QHostAddress::LocalHost));
    qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(running.serverPort()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            const CallFailures::Failure failure = CallFailures::of(error, c.stage);
            EXPECT_EQ(failure.sentence, c.sentence);
            EXPECT_EQ(failure.cause, c.cause);
            EXPECT_EQ(failure.passes, c.passes);
            for (const char* identifier : {"requestFailed", "stalled:", "invalidURL", "not configured"})
                EXPECT_FALSE(failure.sentence.contains(s(identifier))) << failure.sentence.toStdString();
        }
    }
    qunsetenv("QUILLORY_OLLAMA_PORT");
    EXPECT_TRUE(slow.sentence().contains(s("too slow"))) << slow.what();
    EXPECT_TRUE(slow.sentence().contains(s("60 s"))) << slow.what();
    // A sentence of its own, with the model as the owner knows it.
    EXPECT_TRUE(slow.sentence().startsWith(s("The speech server of Whisper large-v3 started"))) << slow.what();
    EXPECT_FALSE(slow.sentence().contains(s("947MB"))) << slow.what();
}

// What a failure keeps comes back as it was kept; the sentence is made fit
// again on the way out, whoever wrote the file.
TEST(CallFailuresTest, AFailureComesBackAsKept) {
    QTemporaryDir dir;
    const Settings settings = Settings::atFile(dir.filePath(s("settings.ini")));
    const QString file = dir.filePath(s("call-failures.json"));
    const CallFailures failures(file, settings);
    const QString note = dir.filePath(s("a.md"));
    QFile(note).open(QIODevice::WriteOnly);
    const CallFailures::Failure cases[] = {
        {CallFailures::Cause::Other, CallFailures::Stage::Transcription, s("the hub could not be reached"), true, false},
        {CallFailures::Cause::Other, CallFailures::Stage::Transcription, s("Whisper did not finish"), true, true},
        {CallFailures::Cause::NoSpeechServer, CallFailures::Stage::Transcription, s("no speech server"), false, false},
        {CallFailures::Cause::NoAnalysisEngine, CallFailures::Stage::Analysis, s("Ollama not reachable"), false, false},
        {CallFailures::Cause::Other, CallFailures::Stage::Analysis, QString(), false, false},
    };
    for (const CallFailures::Failure& failure : cases) {
        failures.record(note, failure);
        EXPECT_EQ(failures.failure(note), failure) << failure.sentence.toStdString();
        EXPECT_EQ(failures.cause(note), failure.cause);
    }
    QFile json(file);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write("{\"" + note.toUtf8() + "\": {\"cause\": \"other\", \"sentence\": \"line\\nbreak \\u202e<i>x</i>\"}}");
    json.close();
    EXPECT_EQ(failures.failure(note)->sentence, s("line break <i>x</i>"));
}

// The notes are real files: entries of notes that are gone are dropped.
QString noteFile(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("---\nstatus: transcription failed\n---\n");
    return path;
}

TEST(CallFailuresTest, KeptPerNoteUntilTheSetupChanges) {
    QTemporaryDir dir;
    const Settings settings = Settings::atFile(dir.filePath(s("settings.ini")));
    const CallFailures failures(dir.filePath(s("call-failures.json")), settings);
    const QString a = noteFile(dir, s("a.md"));
    const QString b = noteFile(dir, s("b.md"));
    const QString c = noteFile(dir, s("c.md"));
    EXPECT_EQ(failures.cause(a), std::nullopt);
    EXPECT_FALSE(failures.waitsForSpeechSetup(a));
    failures.record(a, CallFailures::Cause::NoSpeechServer);
    failures.record(b, CallFailures::Cause::NoAnalysisEngine, CallFailures::Stage::Analysis);
    failures.record(c, CallFailures::Cause::Other);
    EXPECT_EQ(failures.cause(a), CallFailures::Cause::NoSpeechServer);
    EXPECT_EQ(failures.cause(b), CallFailures::Cause::NoAnalysisEngine);
    EXPECT_EQ(failures.cause(c), CallFailures::Cause::Other);
    // Every failed transcription waits, whatever failed; an analysis does not.
    EXPECT_EQ(failures.waitingForSpeechSetup(), (QSet<QString>{a, c}));
    EXPECT_TRUE(failures.waitsForSpeechSetup(a));
    EXPECT_FALSE(failures.waitsForSpeechSetup(b));

    // Each change of the speech setup ends the wait; recording again waits anew.
    const QString modelFile = SpeechServerConfig::modelCacheDir() + s("/openai_whisper-base/ggml-base.bin");
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a port set", [&] { settings.set(s("speechServers/openai_whisper-base/port"), 8178); }},
        {"a program set", [&] { settings.set(s("speechServers/openai_whisper-base/program"), s("/opt/whisper/server")); }},
        {"a model file put in the cache", [&] {
             QDir().mkpath(QFileInfo(modelFile).absolutePath());
             QFile file(modelFile);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("ggml");
         }},
        {"calls sent to the cloud", [&] { settings.set(s("callASR"), s("scribe")); }},
        {"another model hub", [&] { settings.set(s("speechModelHub"), s("https://models.example.org")); }},
    };
    for (const Change& change : changes) {
        change.make();
        EXPECT_TRUE(failures.waitingForSpeechSetup().isEmpty()) << change.name;
        failures.record(a, CallFailures::Cause::NoSpeechServer);
        failures.record(c, CallFailures::Cause::Other);
        EXPECT_EQ(failures.waitingForSpeechSetup(), (QSet<QString>{a, c})) << change.name;
    }
    // Settings of other kinds change nothing.
    settings.set(s("playbackRate"), 1.5);
    EXPECT_TRUE(failures.waitsForSpeechSetup(a));

    failures.clear(a);
    EXPECT_EQ(failures.cause(a), std::nullopt);
    EXPECT_EQ(failures.cause(b), CallFailures::Cause::NoAnalysisEngine);
    QFile::remove(modelFile);
}

// An entry written before every failed transcription kept its setup waits
// for nothing: it is tried once more, and its next failure waits.
TEST(CallFailuresTest, AnEntryWithoutASetupWaitsForNothing) {
    QTemporaryDir dir;
    const Settings settings = Settings::atFile(dir.filePath(s("settings.ini")));
    const QString file = dir.filePath(s("call-failures.json"));
    const QString note = noteFile(dir, s("old.md"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("{\"" + note.toUtf8() + "\": {\"cause\": \"other\"}}");
    old.close();
    const CallFailures failures(file, settings);
    EXPECT_EQ(failures.cause(note), CallFailures::Cause::Other);
    EXPECT_FALSE(failures.waitsForSpeechSetup(note));
    failures.record(note, CallFailures::Cause::Other);
    EXPECT_TRUE(failures.waitsForSpeechSetup(note));
}

// Entries of notes that are gone (deleted, renamed, never there) are dropped
// at each write and by a prune; the file keeps the rest.
TEST(CallFailuresTest, EntriesOfGoneNotesAreDropped) {
    QTemporaryDir dir;
    const Settings settings = Settings::atFile(dir.filePath(s("settings.ini")));
    const QString file = dir.filePath(s("call-failures.json"));
    const CallFailures failures(file, settings);
    const QString kept = noteFile(dir, s("kept.md"));
    const QString deleted = noteFile(dir, s("deleted.md"));
    const QString renamed = noteFile(dir, s("renamed.md"));
    for (const QString& note : {kept, deleted, renamed}) failures.record(note, CallFailures::Cause::Other);
    QFile::remove(deleted);
    QFile::rename(renamed, dir.filePath(s("renamed again.md")));
    struct Step {
        const char* name;
        std::function<void()> run;
        QSet<QString> left;
    };
    const QString other = noteFile(dir, s("other.md"));
    const QString later = noteFile(dir, s("later.md"));
    const Step steps[] = {
        {"a prune", [&] { EXPECT_EQ(failures.prune(), 2); }, {kept}},
        {"a prune with nothing gone", [&] { EXPECT_EQ(failures.prune(), 0); }, {kept}},
        {"a record after a note went",
         [&] {
             failures.record(other, CallFailures::Cause::Other);
             QFile::remove(other);
             failures.record(later, CallFailures::Cause::Other);
         },
         {kept, later}},
        {"a clear after a note went",
         [&] {
             QFile::remove(kept);
             failures.clear(later);
         },
         {}},
    };
    for (const Step& step : steps) {
        step.run();
        QFile json(file);
        ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << step.name;
        const QStringList keys = QJsonDocument::fromJson(json.readAll()).object().keys();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), step.left) << step.name;
    }
}

}  // namespace
