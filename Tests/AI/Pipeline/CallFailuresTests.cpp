#include "AIEngineError.h"
#include "CallFailures.h"
#include "SpeechServerConfig.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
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
