#pragma once

#include "CaptureControlling.h"
#include "StartupRoutine.h"

class Updater;

// Stand-ins for the services whose components are not part of this build
// yet: capture that stays idle, start-up steps that start only what exists.
class IdleCapture : public CaptureControlling {
    Q_OBJECT
public:
    using CaptureControlling::CaptureControlling;
    CaptureStatus status() const override { return {}; }
    void toggleManual() override;
    void keepRecordingAfterSilence() override {}
    void discardCurrent() override {}
    void openSystemAudioSettings() override {}
    void dismissAudioServerAlert() override {}
    void copyAudioServerFix() override { putFixOnClipboard(); }
    void setAutoRecord(bool) override;
    void shutdown() override {}
};

class BasicStartupSteps : public StartupSteps {
public:
    explicit BasicStartupSteps(Updater& updater) : m_updater(updater) {}
    void startUpdater() override;
    void preloadSpeechModels() override {}
    void startOllama() override {}
    void provisionModelsWhenOllamaAnswers() override {}
    // The dictation cleanup server is real; its signals are the quit routine's.
    bool cleanupEngineIsLlama() override;
    void installCleanupSignalHandlers() override {}
    void ensureCleanupServer() override;
    void stopCleanupServer() override;
    void stopOllama() override {}

private:
    Updater& m_updater;
};
