#pragma once

#include "AIEngine.h"
#include "CloudMeter.h"
#include "Env.h"
#include "Settings.h"

#include <QJsonObject>
#include <functional>
#include <optional>

// Analyses a call on the local Ollama server, the default engine: the model
// from the environment, the defaults or the memory of this computer, a smaller
// rung of the ladder when it cannot fit or memory is short right now, one
// retry on the smaller rung when the chat fails.
struct OllamaEngine : public AIEngine {
    static constexpr int numCtx = 32768;

    QString model;
    CloudMeter::Journal journal = CloudMeter::defaultJournal();
    // The memory free now; tests hand in their own figure.
    std::function<std::optional<quint64>()> availableNow;

    // The configured model for this computer and the runtime's MLX permission.
    static OllamaEngine make();
    static QString configuredModel(const Env& env, const Settings& defaults, int physicalGB, bool allowsMLX);
    static QString automaticModel(int physicalGB, bool allowsMLX);
    static QJsonObject chatBody(const QString& model, const QString& system, const QString& user);

    QString name() const override { return QStringLiteral("ollama"); }
    CallAnalysis analyze(const AnalysisRequest& request) const override;

    // Asks the server to load the configured model for 30 minutes; returns at
    // once, the reply and any error are ignored.
    static void warmUp();
    // Aborts every warm-up still waiting for its reply and returns once they
    // have ended, so none holds the program's exit. Also runs when the
    // application object goes away.
    static void cancelWarmUps();

private:
    CallAnalysis chat(const AnalysisRequest& request, const QString& model) const;
    std::optional<quint64> available() const;
};
