#pragma once

#include "CaptureControlling.h"
#include "CleanupServerControl.h"
#include "StartupRoutine.h"

#include <thread>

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

// The dictation cleanup server as the settings see it.
class LiveCleanupServer : public CleanupServerControl {
public:
    bool isRunning() const override;
    QString modelPath() const override;
    quint16 port() const override;
    void ensureRunning() override;
};

// The start-up steps: the updater, the speech servers, the local Ollama
// runtime with its models and the dictation cleanup server are real.
class BasicStartupSteps : public StartupSteps {
public:
    explicit BasicStartupSteps(Updater& updater) : m_updater(updater) {}
    ~BasicStartupSteps() override;
    void startUpdater() override;
    // The speech steps are the real ones: the preload of the dictation's
    // lanes and the stop of the speech servers this process started.
    void preloadSpeechModels() override;
    void startOllama() override;
    void provisionModelsWhenOllamaAnswers() override;
    // The dictation cleanup server is real; its signals are the quit routine's.
    bool cleanupEngineIsLlama() override;
    void installCleanupSignalHandlers() override {}
    void ensureCleanupServer() override;
    void stopCleanupServer() override;
    void stopOllama() override;
    void stopSpeechServers() override;

private:
    Updater& m_updater;
    std::jthread m_provision;
};
