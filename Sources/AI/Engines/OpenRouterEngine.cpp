#include "OpenRouterEngine.h"

#include "AnalysisPrompt.h"

OpenRouterEngine::OpenRouterEngine(QString model, OpenRouterClient client, CloudMeter::Journal journal)
    : m_model(std::move(model)), m_client(std::move(client)), m_journal(std::move(journal)) {}

CallAnalysis OpenRouterEngine::analyze(const AnalysisRequest& request) const {
    try {
        const OpenRouterResponse response =
            m_client.chat(m_model, AnalysisPrompt::system(), AnalysisPrompt::user(request), 0.2, true, std::nullopt);
        CloudMeter::call({CloudStage::analysis, name(), response.model, response.ms, response.inputTokens,
                          response.outputTokens, std::nullopt, response.usd, {}},
                         m_journal);
        return AnalysisPrompt::parse(response.content);
    } catch (const OpenRouterError& error) {
        CloudMeter::error(CloudStage::analysis, name(), m_model, error.status(), error.sentence(), m_journal);
        throw;
    } catch (const std::exception& error) {
        CloudMeter::error(CloudStage::analysis, name(), m_model, 0, QString::fromUtf8(error.what()), m_journal);
        throw;
    }
}
