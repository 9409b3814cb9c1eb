#pragma once

#include "Settings.h"

class QuitRoutine;

// The services start-up may start, each the business of its own component.
// Until a component lands its step does nothing.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;
    virtual void startUpdater() = 0;
    virtual void preloadSpeechModels() = 0;
    virtual void startOllama() = 0;
    // Waits (without blocking) up to 90 s for the local server's version,
    // then provisions the models; nothing more when it does not answer.
    virtual void provisionModelsWhenOllamaAnswers() = 0;
    virtual bool cleanupEngineIsLlama() = 0;
    virtual void installCleanupSignalHandlers() = 0;
    virtual void ensureCleanupServer() = 0;
    virtual void stopCleanupServer() = 0;
    virtual void stopOllama() = 0;
    // Stops the speech servers this process started; adopted ones stay.
    virtual void stopSpeechServers() = 0;
    // Makes the voice gallery's prints of earlier voice features again, in
    // the background; the stop ends it at its next step.
    virtual void carryVoiceGalleryForward() = 0;
    virtual void stopVoiceGalleryCarry() = 0;
};

// Start-up as one ordered routine: the updater in every launch; then, in the
// principal app only, the speech preload, the Ollama runtime and its model
// provisioning, the dictation cleanup server, the voice gallery's carry
// forward, and their stops on the quit routine.
namespace StartupRoutine {

// "dictationCleanup": true when absent or not a Boolean.
bool cleanupWanted(const Settings& settings);
// True when the cleanup server was started.
bool run(bool principal, const Settings& settings, StartupSteps& steps, QuitRoutine& quit);

}  // namespace StartupRoutine
