#include "ProgramOnPath.h"
#include "QuilloryConfig.h"
#include "SettingsSandbox.h"
#include "SpeechModelName.h"
#include "SpeechServerConfig.h"
#include "SpeechSetup.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void putModel(const QString& folder, const QString& file) {
    QDir().mkpath(SpeechServerConfig::modelCacheDir() + u'/' + folder);
    QFile model(SpeechServerConfig::modelCacheDir() + u'/' + folder + u'/' + file);
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("ggml");
}

SpeechSetup::Choice defaultChoice() {
    SpeechSetup::Choice choice;
    choice.dictationTag = s("parakeet-tdt-0.6b-v3");
    choice.dictationParakeet = true;
    choice.callTag = s("large-v3_947MB");
    return choice;
}

TEST(SpeechModelNameTest, ModelsAreNamedAsThePickersNameThem) {
    const struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"parakeet-tdt-0.6b-v3", "Parakeet v3"},
        {"parakeet-tdt-0.6b-v2-gated", "Parakeet v2 for English"},
        {"large-v3-v20240930_626MB", "Whisper large-v3 turbo"},
        {"large-v3_947MB", "Whisper large-v3"},
        {"small", "Whisper small"},
        {"base", "Whisper base"},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeechModelName::of(s(c.tag)), s(c.name)) << c.tag;
}

// What dictation and calls each need, for the setups a new owner meets.
TEST(SpeechSetupTest, EachUseSaysWhatItNeeds) {
    using Engine = SpeechSetup::Engine;
    struct Case {
        const char* what;
        bool whisperServer;
        std::function<void(SpeechSetup::Choice&, const Settings&)> setup;
        Engine dictation;
        bool dictationServer, dictationDownloadable, dictationReady;
        bool callsDownloadable, callsReady;
        bool whisperOffered;
    };
    const QList<Case> cases{
        {"defaults, nothing installed", false, {}, Engine::Parakeet, false, false, false, false, false, false},
        {"defaults, whisper-server on PATH", true, {}, Engine::Parakeet, false, false, false, true, false, true},
        {"Whisper dictation", true,
         [](SpeechSetup::Choice& c, const Settings&) {
             c.dictationTag = SpeechSetup::dictationWhisperTag;
             c.dictationParakeet = false;
         },
         Engine::Whisper, true, true, false, true, false, false},
        {"the dictation model pinned by the environment", true, [](SpeechSetup::Choice& c, const Settings&) { c.dictationPinned = true; },
         Engine::Parakeet, false, false, false, true, false, false},
        {"the calls' model in place", true,
         [](SpeechSetup::Choice&, const Settings&) { putModel(s("openai_whisper-large-v3_947MB"), s("ggml-large-v3-q5_0.bin")); },
         Engine::Parakeet, false, false, false, false, true, true},
        {"the calls' server on a port", false,
         [](SpeechSetup::Choice&, const Settings& settings) { settings.set(s("speechServers/openai_whisper-large-v3_947MB/port"), 8178); },
         Engine::Parakeet, false, false, false, false, true, false},
        {"the calls' model file named but missing", true,
         [](SpeechSetup::Choice&, const Settings& settings) {
             settings.set(s("speechServers/openai_whisper-large-v3_947MB/model"), s("/nowhere/ggml.bin"));
         },
         Engine::Parakeet, false, false, false, false, false, true},
        {"a Parakeet server program", true,
         [](SpeechSetup::Choice&, const Settings& settings) {
             settings.set(s("speechServers/parakeet-tdt-0.6b-v3/program"), s("/bin/true"));
         },
         Engine::Parakeet, true, false, false, true, false, false},
        {"cloud dictation and calls", false,
         [](SpeechSetup::Choice& c, const Settings&) {
             c.dictationCloud = true;
             c.callsCloud = true;
             c.cloudKey = true;
         },
         Engine::Cloud, false, false, true, false, true, false},
        // Nothing is sent without a key: the models on this computer run,
        // and need what they need; Whisper is offered as for a dictation here.
        {"cloud dictation and calls without a key", true,
         [](SpeechSetup::Choice& c, const Settings&) {
             c.dictationCloud = true;
             c.callsCloud = true;
         },
         Engine::Parakeet, false, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsSandbox sandbox;
        ProgramOnPath path(c.whisperServer ? s("whisper-server") : QString(), s("/bin/true"));
        SpeechSetup::Choice choice = defaultChoice();
        if (c.setup) c.setup(choice, sandbox.settings());
        const SpeechSetup setup = SpeechSetup::check(choice, sandbox.settings());
        EXPECT_EQ(setup.dictation.engine, c.dictation);
        EXPECT_EQ(setup.dictation.serverPossible(), c.dictationServer);
        EXPECT_EQ(setup.dictation.downloadable(), c.dictationDownloadable);
        EXPECT_EQ(setup.dictation.ready(), c.dictationReady);
        EXPECT_EQ(setup.calls.downloadable(), c.callsDownloadable);
        EXPECT_EQ(setup.calls.ready(), c.callsReady);
        EXPECT_EQ(setup.calls.name, c.dictation == Engine::Cloud ? s("ElevenLabs") : s("Whisper large-v3"));
        EXPECT_EQ(setup.whisperForDictation.has_value(), c.whisperOffered);
        const bool keyless = choice.dictationCloud && !choice.cloudKey;
        EXPECT_EQ(setup.dictation.cloudWithoutKey, keyless);
        EXPECT_EQ(setup.calls.cloudWithoutKey, keyless);
        if (keyless) {
            EXPECT_FALSE(setup.dictationFallback.has_value());
        }
        if (setup.whisperForDictation) {
            EXPECT_EQ(setup.whisperForDictation->tag, s("large-v3-v20240930_626MB"));
            EXPECT_TRUE(setup.whisperForDictation->downloadable());
        }
        QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
    }
}

// Dictation sent to the cloud falls back to the dictation model on this
// computer when the service gives no text: the setup names it, and what it
// still needs, as it would for a local dictation.
TEST(SpeechSetupTest, ACloudDictationNamesTheModelItFallsBackTo) {
    using Engine = SpeechSetup::Engine;
    struct Case {
        const char* what;
        bool cloud;
        QString tag;
        std::optional<Engine> fallback;
        const char* name;
        bool downloadable;
    };
    const QList<Case> cases{
        {"the default model", true, s("parakeet-tdt-0.6b-v3"), Engine::Parakeet, "Parakeet v3", false},
        {"Whisper with its server there", true, SpeechSetup::dictationWhisperTag, Engine::Whisper, "Whisper large-v3 turbo", true},
        {"dictation on this computer", false, SpeechSetup::dictationWhisperTag, std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsSandbox sandbox;
        ProgramOnPath path(s("whisper-server"), s("/bin/true"));
        SpeechSetup::Choice choice = defaultChoice();
        choice.dictationTag = c.tag;
        choice.dictationParakeet = c.tag.startsWith(s("parakeet"));
        choice.dictationCloud = c.cloud;
        choice.cloudKey = true;
        const SpeechSetup setup = SpeechSetup::check(choice, sandbox.settings());
        EXPECT_EQ(setup.dictation.engine, c.cloud ? Engine::Cloud : Engine::Whisper);
        ASSERT_EQ(setup.dictationFallback.has_value(), c.fallback.has_value());
        if (!c.fallback) continue;
        EXPECT_EQ(setup.dictationFallback->engine, *c.fallback);
        EXPECT_EQ(setup.dictationFallback->name, s(c.name));
        EXPECT_EQ(setup.dictationFallback->downloadable(), c.downloadable);
        // "Use Whisper" is for a dictation on this computer only.
        EXPECT_FALSE(setup.whisperForDictation.has_value());
    }
}

}  // namespace
