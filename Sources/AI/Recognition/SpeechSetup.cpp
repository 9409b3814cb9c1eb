#include "SpeechSetup.h"

#include "ParakeetRecognizer.h"
#include "SpeechModelName.h"
#include "SpeechServerConfig.h"
#include "WhisperRecognizer.h"

#include <QFileInfo>

namespace {

SpeechSetup::Use speechSetupUse(SpeechSetup::Engine engine, const QString& tag, const SpeechServerConfig& config,
                                const Settings& settings) {
    SpeechSetup::Use use;
    use.engine = engine;
    use.tag = tag;
    use.name = SpeechModelName::of(tag);
    use.folder = config.folder();
    use.port = config.port;
    use.program = !config.program.isEmpty() && QFileInfo(config.program).isExecutable();
    use.modelPresent = !config.modelFile.isEmpty() && QFileInfo(config.modelFile).isFile();
    use.modelSet = settings.nonEmptyString(config.settingsKey(QStringLiteral("model"))).has_value();
    return use;
}

}  // namespace

SpeechSetup::Use SpeechSetup::whisper(const QString& tag, const Settings& settings) {
    return speechSetupUse(Engine::Whisper, tag, WhisperRecognizer::config(tag, settings), settings);
}

SpeechSetup::Use SpeechSetup::parakeet(const QString& tag, const Settings& settings) {
    // Every Parakeet tag decodes on v3 first; the English gate's v2 only adds to it.
    return speechSetupUse(Engine::Parakeet, tag, ParakeetRecognizer::config(ParakeetRecognizer::Version::v3, settings),
                          settings);
}

SpeechSetup::Use SpeechSetup::cloud() {
    Use use;
    use.engine = Engine::Cloud;
    use.name = QStringLiteral("ElevenLabs");
    return use;
}

SpeechSetup SpeechSetup::check(const Choice& choice, const Settings& settings) {
    SpeechSetup setup;
    setup.dictation = choice.dictationParakeet ? parakeet(choice.dictationTag, settings) : whisper(choice.dictationTag, settings);
    // Without a key the service is never asked: the model on this computer
    // that it would fall back to runs from the start.
    if (choice.dictationCloud && choice.cloudKey) {
        setup.dictationFallback = setup.dictation;
        setup.dictation = cloud();
    }
    setup.dictation.cloudWithoutKey = choice.dictationCloud && !choice.cloudKey;
    setup.calls = choice.callsCloud && choice.cloudKey ? cloud() : whisper(choice.callTag, settings);
    setup.calls.cloudWithoutKey = choice.callsCloud && !choice.cloudKey;
    // Also for a cloud dictation without a key, which runs its model here.
    if (setup.dictation.engine == Engine::Parakeet && !setup.dictation.serverPossible() && !choice.dictationPinned) {
        Use instead = whisper(dictationWhisperTag, settings);
        if (instead.serverPossible()) setup.whisperForDictation = instead;
    }
    return setup;
}
