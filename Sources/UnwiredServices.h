#pragma once

#include "CaptureControlling.h"
#include "CleanupServerControl.h"
#include "LocalModelsInfo.h"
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

// The local model facts before the language-model engines are wired: no
// ladder, nothing known to fit, Ollama on its usual port, no Claude tool.
class BasicLocalModels : public LocalModelsInfo {
public:
    int physicalGB() const override;
    QList<Rung> ladder() const override { return {}; }
    QString automaticModel() const override { return QStringLiteral("the engines' choice"); }
    QString fitLine() const override { return {}; }
    void ensureModels() override {}
    QString runtimeSummary() const override { return QStringLiteral("starting"); }
    RuntimeTint runtimeTint() const override { return RuntimeTint::Neutral; }
    QString cleanupModelLine() const override { return QStringLiteral("cleanup model not available in this build"); }
    bool cleanupModelInstalled() const override { return false; }
    std::optional<QString> claudeBinary() const override { return std::nullopt; }
    std::optional<QString> claudeConfigDir() const override { return std::nullopt; }
    quint16 ollamaPort() const override { return 11434; }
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
