#pragma once

#include "AIEngine.h"
#include "CloudMeter.h"
#include "OpenRouterClient.h"

// Analyses a call on the cloud chat-completions service: the one prompt,
// a JSON-object reply at temperature 0.2, every call metered.
class OpenRouterEngine : public AIEngine {
public:
    explicit OpenRouterEngine(QString model, OpenRouterClient client = {},
                              CloudMeter::Journal journal = CloudMeter::defaultJournal());

    QString name() const override { return QStringLiteral("openrouter"); }
    const QString& model() const { return m_model; }
    CallAnalysis analyze(const AnalysisRequest& request) const override;

private:
    QString m_model;
    OpenRouterClient m_client;
    CloudMeter::Journal m_journal;
};
