#pragma once

#include "CaptureControlling.h"
#include "CleanupServerControl.h"
#include "DictationControlling.h"
#include "LocalModelsInfo.h"
#include "StartupRoutine.h"

class Updater;

// Stand-ins for the services whose components are not part of this build
// yet: capture that stays idle, dictation that is off, start-up steps that
// start nothing.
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

// The cleanup server before its supervisor is wired: nothing of its own runs;
// a server someone else started on the usual port still answers the check.
class IdleCleanupServer : public CleanupServerControl {
public:
    bool isRunning() const override { return false; }
    QString modelPath() const override { return {}; }
    quint16 port() const override { return 8790; }
    void ensureRunning() override {}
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

class BasicStartupSteps : public StartupSteps {
public:
    explicit BasicStartupSteps(Updater& updater) : m_updater(updater) {}
    void startUpdater() override;
    void preloadSpeechModels() override {}
    void startOllama() override {}
    void provisionModelsWhenOllamaAnswers() override {}
    bool cleanupEngineIsLlama() override { return false; }
    void installCleanupSignalHandlers() override {}
    void ensureCleanupServer() override {}
    void stopCleanupServer() override {}
    void stopOllama() override {}

private:
    Updater& m_updater;
};
