#pragma once

#include "CaptureControlling.h"
#include "DictationControlling.h"
#include "StartupRoutine.h"

#include <thread>

class Updater;

// Stand-ins for the services whose components are not part of this build
// yet: capture that stays idle, dictation that is off, start-up steps that
// start only what exists.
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

class IdleDictation : public DictationControlling {
    Q_OBJECT
public:
    using DictationControlling::DictationControlling;
    bool hotkeyActive() const override { return false; }
    bool cleanupEnabled() const override { return false; }
    void setCleanupEnabled(bool) override;
    void armHotkey(bool) override;
};

// The start-up steps: the updater and the local Ollama runtime with its
// models are real; the others are stand-ins until their components land.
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
    bool cleanupEngineIsLlama() override { return false; }
    void installCleanupSignalHandlers() override {}
    void ensureCleanupServer() override {}
    void stopCleanupServer() override {}
    void stopOllama() override;
    void stopSpeechServers() override;

private:
    Updater& m_updater;
    std::jthread m_provision;
};
