#include "AnalysisEngineFactory.h"

#include "AIEngineError.h"
#include "AnalysisEngineChoice.h"

namespace AnalysisEngineFactory {

std::unique_ptr<AIEngine> engine(double speechMinutes, const Env& env, const Settings& defaults) {
    const AnalysisEngineChoice::Value choice = AnalysisEngineChoice::current(env, defaults);
    QString engineName;
    switch (choice) {
    case AnalysisEngineChoice::Ollama: engineName = QStringLiteral("the local Ollama engine"); break;
    case AnalysisEngineChoice::OpenRouter:
        engineName = QStringLiteral("the OpenRouter engine (model %1)")
                         .arg(AnalysisEngineChoice::analysisModel(speechMinutes, env));
        break;
    case AnalysisEngineChoice::ClaudeCLI: engineName = QStringLiteral("the Claude command-line engine"); break;
    }
    // The engines land one by one; until then the choice is a real error.
    throw AIEngineError::notConfigured(engineName + QStringLiteral(" is not part of this build (\"")
                                       + AnalysisEngineChoice::rawValue(choice) + QStringLiteral("\")"));
}

}  // namespace AnalysisEngineFactory
