#pragma once

#include "StartupRoutine.h"
#include "VoiceGalleryRefresh.h"

#include <thread>

class Updater;

// The start-up steps of the principal app: the updater, the speech servers,
// the local Ollama runtime with its models, the dictation cleanup server and
// the voice gallery's carry forward.
class BasicStartupSteps : public StartupSteps {
public:
    explicit BasicStartupSteps(Updater& updater) : m_updater(updater) {}
    ~BasicStartupSteps() override;
    void startUpdater() override;
    // The preload of the dictation's lanes and the stop of the speech
    // servers this process started.
    void preloadSpeechModels() override;
    void startOllama() override;
    void provisionModelsWhenOllamaAnswers() override;
    // The cleanup server's signals are the quit routine's.
    bool cleanupEngineIsLlama() override;
    void installCleanupSignalHandlers() override {}
    void ensureCleanupServer() override;
    void stopCleanupServer() override;
    void stopOllama() override;
    void stopSpeechServers() override;
    void carryVoiceGalleryForward() override;
    void stopVoiceGalleryCarry() override;

private:
    Updater& m_updater;
    std::jthread m_provision;
    VoiceGalleryRefresh m_galleryRefresh;
};
