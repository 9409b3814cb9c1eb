#include "StartupRoutine.h"

#include "QuitRoutine.h"

namespace StartupRoutine {

bool cleanupWanted(const Settings& settings) {
    const std::optional<bool> stored = settings.optionalBoolean(QStringLiteral("dictationCleanup"));
    return stored.value_or(true);
}

bool run(bool principal, const Settings& settings, StartupSteps& steps, QuitRoutine& quit) {
    steps.startUpdater();
    if (!principal) return false;
    steps.preloadSpeechModels();
    steps.startOllama();
    steps.provisionModelsWhenOllamaAnswers();
    bool cleanup = false;
    if (cleanupWanted(settings) && steps.cleanupEngineIsLlama()) {
        steps.installCleanupSignalHandlers();
        steps.ensureCleanupServer();
        cleanup = true;
    }
    steps.carryVoiceGalleryForward();
    // A gallery write is whole at any moment; the next start goes on from there.
    quit.addStop(QStringLiteral("voice gallery"), [&steps] { steps.stopVoiceGalleryCarry(); });
    // Harmless when nothing runs or the server was adopted.
    quit.addStop(QStringLiteral("cleanup server"), [&steps] { steps.stopCleanupServer(); });
    quit.addStop(QStringLiteral("Ollama runtime"), [&steps] { steps.stopOllama(); });
    quit.addStop(QStringLiteral("speech servers"), [&steps] { steps.stopSpeechServers(); });
    return cleanup;
}

}  // namespace StartupRoutine
