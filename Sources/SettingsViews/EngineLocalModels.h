#pragma once

#include "Env.h"
#include "LocalModelsInfo.h"
#include "OllamaPullProgress.h"
#include "OllamaRuntimeMode.h"
#include "Settings.h"

class OllamaPullStatus;
class OllamaRuntime;

// The local model facts as the language-model engines know them: the model
// ladder and fit, the Ollama runtime and its downloads, the cleanup model
// file and the Claude tool. Follows the runtime's mode and the download
// status live.
class EngineLocalModels : public LocalModelsInfo {
    Q_OBJECT
public:
    // The process's runtime and download status, this process's environment
    // and the owner's settings.
    explicit EngineLocalModels(QObject* parent = nullptr);
    EngineLocalModels(OllamaRuntime& runtime, OllamaPullStatus& pulls, Env env, Settings defaults, QString home,
                      QObject* parent = nullptr);

    static RuntimeTint tint(const OllamaRuntimeMode& mode);
    // Whether a check that found a server answering (or none) contradicts
    // the runtime's mode, which then has to be found out again.
    static bool contradicts(const OllamaRuntimeMode& mode, bool answered);
    static std::optional<Download> downloadOf(const std::optional<OllamaPullProgress>& progress);

    int physicalGB() const override;
    QList<Rung> ladder() const override;
    QString automaticModel() const override;
    QString fitLine() const override;
    void ensureModels() override;
    QString runtimeSummary() const override;
    RuntimeTint runtimeTint() const override;
    std::optional<Download> download() const override;
    QString cleanupModelLine() const override;
    bool cleanupModelInstalled() const override;
    std::optional<QString> claudeBinary() const override;
    std::optional<QString> claudeConfigDir() const override;
    quint16 ollamaPort() const override;
    void ollamaChecked(bool answered) override;

private:
    OllamaRuntime& m_runtime;
    OllamaPullStatus& m_pulls;
    Env m_env;
    Settings m_defaults;
    QString m_home;
};
