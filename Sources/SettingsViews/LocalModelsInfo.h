#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// What the local model rows ask of the language-model engines: the model
// ladder and the automatic pick for this computer, the configured model and
// whether it fits, how Ollama runs, its model download, and where the Claude
// tool is. `changed` (GUI thread) says the runtime or the download moved on.
class LocalModelsInfo : public QObject {
    Q_OBJECT
public:
    struct Rung {
        QString model;
        int minimumGB = 0;
    };
    // A model download under way or just ended, as the rows show it.
    struct Download {
        QString model;
        QString line;                     // "preparing", "1.2 GB of 5.0 GB (24%)", "ready", "failed: …"
        std::optional<double> fraction;   // none while the size is unknown
        bool operator==(const Download&) const = default;
    };
    enum class RuntimeTint { Neutral, Good, Warning };

    using QObject::QObject;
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
    virtual std::optional<Download> download() const = 0;
    virtual QString cleanupModelLine() const = 0;
    virtual bool cleanupModelInstalled() const = 0;
    virtual std::optional<QString> claudeBinary() const = 0;
    virtual std::optional<QString> claudeConfigDir() const = 0;
    // The Ollama server's loopback port.
    virtual quint16 ollamaPort() const = 0;
    // What the status row's own check of that port found, so that the
    // runtime looks again when it believes otherwise and both rows agree.
    virtual void ollamaChecked(bool answered) = 0;

signals:
    void changed();
};
