#pragma once

#include <QList>
#include <QString>
#include <optional>

// What the local model rows ask of the language-model engines: the model
// ladder and the automatic pick for this computer, the configured model and
// whether it fits, how Ollama runs, and where the Claude tool is.
class LocalModelsInfo {
public:
    struct Rung {
        QString model;
        int minimumGB = 0;
    };
    enum class RuntimeTint { Neutral, Good, Warning };

    virtual ~LocalModelsInfo() = default;
    virtual int physicalGB() const = 0;
    virtual QList<Rung> ladder() const = 0;
    virtual QString automaticModel() const = 0;
    // The sentence on whether the configured model fits; may block on the
    // server, so the rows ask it off the interface thread.
    virtual QString fitLine() const = 0;
    // Clears a stored choice that repeats the automatic pick and fetches
    // missing models in the background.
    virtual void ensureModels() = 0;
    virtual QString runtimeSummary() const = 0;
    virtual RuntimeTint runtimeTint() const = 0;
    virtual QString cleanupModelLine() const = 0;
    virtual bool cleanupModelInstalled() const = 0;
    virtual std::optional<QString> claudeBinary() const = 0;
    virtual std::optional<QString> claudeConfigDir() const = 0;
    // The Ollama server's loopback port.
    virtual quint16 ollamaPort() const = 0;
};
