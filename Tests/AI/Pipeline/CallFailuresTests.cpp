#include "AIEngineError.h"
#include "CallFailures.h"
#include "SpeechServerConfig.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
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

TEST(CallFailuresTest, KeptPerNoteUntilTheSetupChanges) {
    QTemporaryDir dir;
    const Settings settings = Settings::atFile(dir.filePath(s("settings.ini")));
    const CallFailures failures(dir.filePath(s("call-failures.json")), settings);
    const QString a = s("/library/Calls/a.md");
    const QString b = s("/library/Calls/b.md");
    EXPECT_EQ(failures.cause(a), std::nullopt);
    EXPECT_FALSE(failures.waitsForSpeechSetup(a));
    failures.record(a, CallFailures::Cause::NoSpeechServer);
    failures.record(b, CallFailures::Cause::NoAnalysisEngine);
    EXPECT_EQ(failures.cause(a), CallFailures::Cause::NoSpeechServer);
    EXPECT_EQ(failures.cause(b), CallFailures::Cause::NoAnalysisEngine);
    EXPECT_TRUE(failures.waitsForSpeechSetup(a));
    EXPECT_FALSE(failures.waitsForSpeechSetup(b));  // not a speech-server failure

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
    };
    for (const Change& change : changes) {
        change.make();
        EXPECT_FALSE(failures.waitsForSpeechSetup(a)) << change.name;
        failures.record(a, CallFailures::Cause::NoSpeechServer);
        EXPECT_TRUE(failures.waitsForSpeechSetup(a)) << change.name;
    }
    // Settings of other kinds change nothing.
    settings.set(s("playbackRate"), 1.5);
    EXPECT_TRUE(failures.waitsForSpeechSetup(a));

    failures.clear(a);
    EXPECT_EQ(failures.cause(a), std::nullopt);
    EXPECT_EQ(failures.cause(b), CallFailures::Cause::NoAnalysisEngine);
    QFile::remove(modelFile);
}

}  // namespace
