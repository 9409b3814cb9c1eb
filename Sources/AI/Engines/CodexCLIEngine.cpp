#include "CodexCLIEngine.h"

#include "AnalysisPrompt.h"
#include "AtomicFile.h"
#include "CLIEngineError.h"
#include "CLIRunner.h"
#include "CallAnalysis.h"
#include "CodexCLI.h"
#include "Owner.h"

#include <QDir>

#include <cmath>

CodexCLIEngine CodexCLIEngine::make(const Env& env, const Settings& defaults) {
    CodexCLIEngine engine;
    engine.home = QDir::homePath();
    engine.codexHome = CodexCLI::codexHome(env, engine.home);
    engine.model = CodexCLI::model(env, AtomicFile::readText(engine.codexHome + QStringLiteral("/config.toml")));
    engine.effort = CodexCLI::effort(env);
    engine.binary = CodexCLI::resolveBinary(env, defaults, engine.home);
    return engine;
}

CallAnalysis CodexCLIEngine::analyze(const AnalysisRequest& request) const {
    const QString tool = QStringLiteral("codex");
    const QString provider = QStringLiteral("codex-cli");
    try {
        if (!binary) throw CLIEngineError::binaryMissing(tool);
        const CLIRunner::ScratchGuard scratch(CLIRunner::scratchDir(QStringLiteral("quillory-codex-")));
        const QString system = scratch.path() + QStringLiteral("/system.txt");
        const QString prompt = scratch.path() + QStringLiteral("/prompt.txt");
        const QString lastMessage = scratch.path() + QStringLiteral("/last-message.txt");
        AtomicFile::writeText(system, AnalysisPrompt::system());
        AtomicFile::writeText(prompt, AnalysisPrompt::user(request));
        const CLIRunResult run =
            CLIRunner::run(*binary, CodexCLI::arguments(model, effort, scratch.path(), system, lastMessage),
                           CodexCLI::environment(codexHome, home, Owner::loginName(), *binary), scratch.path(), prompt,
                           timeout);
        if (run.timedOut) throw CLIEngineError::timedOut(tool, static_cast<int>(std::llround(timeout)));
        const CodexCLI::Reply reply =
            CodexCLI::parseRun(AtomicFile::readText(lastMessage), run.stdoutBytes, run.stderrBytes, run.status);
        CloudMeter::call({CloudStage::analysis, provider, model, run.ms, reply.inputTokens, reply.outputTokens,
                          std::nullopt, 0.0, {}},
                         journal);
        return AnalysisPrompt::parse(reply.text);
    } catch (const CLIEngineError& error) {
        CloudMeter::error(CloudStage::analysis, provider, model, error.status(), error.sentence(), journal);
        throw;
    } catch (const std::exception& error) {
        CloudMeter::error(CloudStage::analysis, provider, model, 0, QString::fromUtf8(error.what()), journal);
        throw;
    }
}
