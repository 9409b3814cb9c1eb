#include "EngineLocalModels.h"

#include "ClaudeCLI.h"
#include "CleanupServerConfig.h"
#include "LocalModelFit.h"
#include "OllamaBootstrap.h"
#include "OllamaEngine.h"
#include "OllamaPullStatus.h"
#include "OllamaRuntime.h"
#include "OllamaServer.h"

#include <QDir>

EngineLocalModels::EngineLocalModels(QObject* parent)
    : EngineLocalModels(OllamaRuntime::shared(), OllamaPullStatus::shared(), Env::process(), Settings::standard(),
                        QDir::homePath(), parent) {}

EngineLocalModels::EngineLocalModels(OllamaRuntime& runtime, OllamaPullStatus& pulls, Env env, Settings defaults,
                                     QString home, QObject* parent)
    : LocalModelsInfo(parent), m_runtime(runtime), m_pulls(pulls), m_env(std::move(env)),
      m_defaults(std::move(defaults)), m_home(std::move(home)) {
    connect(&m_runtime, &OllamaRuntime::modeChanged, this, &LocalModelsInfo::changed);
    connect(&m_pulls, &OllamaPullStatus::changed, this, &LocalModelsInfo::changed);
}

LocalModelsInfo::RuntimeTint EngineLocalModels::tint(const OllamaRuntimeMode& mode) {
    switch (mode.kind) {
    case OllamaRuntimeMode::Kind::Failed: return RuntimeTint::Warning;
    case OllamaRuntimeMode::Kind::Starting: return RuntimeTint::Neutral;
    case OllamaRuntimeMode::Kind::External:
    case OllamaRuntimeMode::Kind::Bundled: break;
    }
    return RuntimeTint::Good;
}

std::optional<LocalModelsInfo::Download> EngineLocalModels::downloadOf(const std::optional<OllamaPullProgress>& progress) {
    if (!progress) return std::nullopt;
    return Download{progress->model, progress->line(), progress->fraction()};
}

int EngineLocalModels::physicalGB() const { return LocalModelFit::physicalGB(); }

QList<LocalModelsInfo::Rung> EngineLocalModels::ladder() const {
    QList<Rung> rungs;
    for (const LocalModelFit::Rung& rung : LocalModelFit::ladder()) rungs.append({rung.model, rung.minimumGB});
    return rungs;
}

QString EngineLocalModels::automaticModel() const {
    return LocalModelFit::automaticModel(physicalGB(), LocalModelFit::isAppleSilicon(),
                                         m_runtime.mode().allowsMLXModels());
}

QString EngineLocalModels::fitLine() const {
    const bool mlx = m_runtime.mode().allowsMLXModels();
    const int gb = physicalGB();
    const QString model = OllamaEngine::configuredModel(m_env, m_defaults, gb, mlx);
    const LocalModelFit::Verdict verdict =
        LocalModelFit::verdict(LocalModelFit::installedSize(model), LocalModelFit::physicalBytes());
    return LocalModelFit::describe(model, verdict, gb, mlx);
}

void EngineLocalModels::ensureModels() { OllamaBootstrap::ensureModels(); }

QString EngineLocalModels::runtimeSummary() const { return m_runtime.mode().summary(); }
LocalModelsInfo::RuntimeTint EngineLocalModels::runtimeTint() const { return tint(m_runtime.mode()); }
std::optional<LocalModelsInfo::Download> EngineLocalModels::download() const { return downloadOf(m_pulls.current()); }

QString EngineLocalModels::cleanupModelLine() const {
    return CleanupModelSource::line(CleanupModelSource::currentState());
}
bool EngineLocalModels::cleanupModelInstalled() const {
    return CleanupModelSource::currentState() == CleanupModelSource::State::Installed;
}

std::optional<QString> EngineLocalModels::claudeBinary() const {
    return ClaudeCLI::resolveBinary(m_env, m_defaults, m_home);
}
std::optional<QString> EngineLocalModels::claudeConfigDir() const {
    return ClaudeCLI::configDir(m_env, m_defaults, m_home);
}

// Where the engines send their requests, so the row asks the same server.
quint16 EngineLocalModels::ollamaPort() const { return OllamaServer::port(); }

// A server the owner started after the runtime gave up, or an adopted one
// that went away. The app's own copy is watched by its supervisor already,
// and a runtime still starting will settle by itself.
bool EngineLocalModels::contradicts(const OllamaRuntimeMode& mode, bool answered) {
    switch (mode.kind) {
    case OllamaRuntimeMode::Kind::Failed: return answered;
    case OllamaRuntimeMode::Kind::External: return !answered;
    case OllamaRuntimeMode::Kind::Starting:
    case OllamaRuntimeMode::Kind::Bundled: break;
    }
    return false;
}

void EngineLocalModels::ollamaChecked(bool answered) {
    if (contradicts(m_runtime.mode(), answered)) m_runtime.start();
}

#include "moc_EngineLocalModels.cpp"
