#include "AnalysisEngineFactory.h"

#include "AnalysisEngineChoice.h"
#include "ClaudeCLI.h"
#include "OllamaEngine.h"
#include "OpenRouterEngine.h"

namespace AnalysisEngineFactory {

std::unique_ptr<AIEngine> engine(double speechMinutes, const Env& env, const Settings& defaults) {
    switch (AnalysisEngineChoice::current(env, defaults)) {
    case AnalysisEngineChoice::OpenRouter:
        return std::make_unique<OpenRouterEngine>(AnalysisEngineChoice::analysisModel(speechMinutes, env));
    case AnalysisEngineChoice::ClaudeCLI:
        return std::make_unique<FallbackEngine>(ClaudeCLI::withFallback(
            speechMinutes, env, &ClaudeCLI::hasStoredOpenRouterKey,
            [] { return std::make_shared<OllamaEngine>(OllamaEngine::make()); }));
    case AnalysisEngineChoice::Ollama: break;
    }
    return std::make_unique<OllamaEngine>(OllamaEngine::make());
}

}  // namespace AnalysisEngineFactory
