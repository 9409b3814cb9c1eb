#include "ClaudeCLIEngine.h"

#include "AnalysisPrompt.h"
#include "AtomicFile.h"
#include "CLIEngineError.h"
#include "CLIRunner.h"
#include "CallAnalysis.h"
#include "ClaudeCLI.h"
#include "Owner.h"

#include <QDir>

#include <cmath>

ClaudeCLIEngine ClaudeCLIEngine::make(double speechMinutes, const Env& env, const Settings& defaults) {
    ClaudeCLIEngine engine;
    engine.home = QDir::homePath();
    engine.model = ClaudeCLI::model(speechMinutes, env);
    engine.binary = ClaudeCLI::resolveBinary(Env::process(), defaults, engine.home);
    engine.configDir = ClaudeCLI::configDir(Env::process(), defaults, engine.home);
    return engine;
}

CallAnalysis ClaudeCLIEngine::analyze(const AnalysisRequest& request) const {
    const QString tool = QStringLiteral("claude");
    try {
        if (!binary) throw CLIEngineError::binaryMissing(tool);
        if (configDir && !ClaudeCLI::isPrivateConfigDir(*configDir)) throw CLIEngineError::refusedConfigDir(*configDir);
        const CLIRunner::ScratchGuard scratch(CLIRunner::scratchDir(QStringLiteral("quillory-claude-")));
        const QString prompt = scratch.path() + QStringLiteral("/prompt.txt");
        AtomicFile::writeText(prompt, AnalysisPrompt::user(request));
        const CLIRunResult run = CLIRunner::run(*binary, ClaudeCLI::arguments(model, AnalysisPrompt::system()),
                                                ClaudeCLI::environment(configDir, home, Owner::loginName(), *binary),
                                                scratch.path(), prompt, timeout);
        if (run.timedOut) throw CLIEngineError::timedOut(tool, static_cast<int>(std::llround(timeout)));
        const ClaudeCLI::Reply reply = ClaudeCLI::parseEnvelope(run.stdoutBytes, run.stderrBytes, run.status, model);
        CloudMeter::call({CloudStage::analysis, name(), reply.model, run.ms, reply.inputTokens, reply.outputTokens,
                          std::nullopt, 0.0, {}},
                         journal);
        return AnalysisPrompt::parse(reply.text);
    } catch (const CLIEngineError& error) {
        CloudMeter::error(CloudStage::analysis, name(), model, error.status(), error.sentence(), journal);
        throw;
    } catch (const std::exception& error) {
        CloudMeter::error(CloudStage::analysis, name(), model, 0, QString::fromUtf8(error.what()), journal);
        throw;
    }
}
