#include "ClaudeCLI.h"

#include "AnalysisEngineChoice.h"
#include "CLIEngineError.h"
#include "CLIRunner.h"
#include "KeychainKeys.h"
#include "OpenRouterEngine.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace ClaudeCLI {

namespace {

// A JSON integer; absent for anything else.
std::optional<qint64> claudeInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QJsonObject> claudeEnvelope(const QString& candidate) {
    const QString trimmed = candidate.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{'))) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8());
    if (!document.isObject()) return std::nullopt;
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (!type.isString() || type.toString() != QLatin1String("result")) return std::nullopt;
    return document.object();
}

}  // namespace

QString model(double speechMinutes, const Env& env) {
    if (speechMinutes > 45)
        return env.value(QStringLiteral("QUILLORY_CLAUDE_MODEL_LONG")).value_or(QStringLiteral("opus"));
    return env.value(QStringLiteral("QUILLORY_CLAUDE_MODEL")).value_or(QStringLiteral("sonnet"));
}

QStringList candidates(const QString& home) {
    return {home + QStringLiteral("/.local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude"),
            QStringLiteral("/usr/local/bin/claude"), home + QStringLiteral("/.claude/local/claude"),
            home + QStringLiteral("/.bun/bin/claude")};
}

std::optional<QString> resolveBinary(const Env& env, const Settings& defaults, const QString& home) {
    QStringList list;
    if (env.contains(QStringLiteral("QUILLORY_CLAUDE_BIN"))) list << env.raw(QStringLiteral("QUILLORY_CLAUDE_BIN"));
    if (const auto stored = defaults.string(QStringLiteral("claudeCLIPath"))) list << *stored;
    list << candidates(home);
    return CLIRunner::firstExecutable(list);
}

std::optional<QString> configDir(const Env& env, const Settings& defaults, const QString& home) {
    if (const auto fromEnv = env.value(QStringLiteral("QUILLORY_CLAUDE_CONFIG_DIR"))) return fromEnv;
    if (const auto stored = defaults.nonEmptyString(QStringLiteral("claudeCLIConfigDir"))) return stored;
    const QString slim = home + QStringLiteral("/.claude-slim");
    if (QFileInfo::exists(slim) || QFileInfo(slim).isSymLink()) return slim;
    return std::nullopt;
}

bool isPrivateConfigDir(const QString& folder) {
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return !QFileInfo(path).fileName().toLower().contains(otherAccountMarker);
}

QStringList arguments(const QString& model, const QString& systemPrompt) {
    return {QStringLiteral("-p"),
            QStringLiteral("--output-format"),
            QStringLiteral("json"),
            QStringLiteral("--model"),
            model,
            QStringLiteral("--system-prompt"),
            systemPrompt,
            QStringLiteral("--safe-mode"),
            QStringLiteral("--setting-sources"),
            QString(),
            QStringLiteral("--strict-mcp-config"),
            QStringLiteral("--tools"),
            QString(),
            QStringLiteral("--disable-slash-commands"),
            QStringLiteral("--no-session-persistence")};
}

QHash<QString, QString> environment(const std::optional<QString>& configDir, const QString& home, const QString& user,
                                    const QString& binary) {
    QString path = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    const QString toolFolder = QFileInfo(binary).absolutePath();
    if (!binary.isEmpty() && !path.split(QLatin1Char(':')).contains(toolFolder)) path += QLatin1Char(':') + toolFolder;
    QHash<QString, QString> env{{QStringLiteral("HOME"), home},
                                {QStringLiteral("USER"), user},
                                {QStringLiteral("LOGNAME"), user},
                                {QStringLiteral("PATH"), path},
                                {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
                                {QStringLiteral("DISABLE_AUTOUPDATER"), QStringLiteral("1")},
                                {QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1")}};
    if (configDir) env.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), *configDir);
    return env;
}

Reply parseEnvelope(const QByteArray& standardOutput, const QByteArray& standardError, int exitStatus,
                    const QString& requestedModel) {
    const QString text = QString::fromUtf8(standardOutput);
    std::optional<QJsonObject> envelope = claudeEnvelope(text);
    if (!envelope) {
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (auto it = lines.crbegin(); it != lines.crend() && !envelope; ++it) envelope = claudeEnvelope(*it);
    }
    if (!envelope) {
        QString detail = QStringLiteral("exit ") + QString::number(exitStatus) + QStringLiteral(", no result envelope");
        const QString excerpt = CLIRunner::stderrSnippet(standardError, 300);
        if (!excerpt.isEmpty()) detail += QStringLiteral(": ") + excerpt;
        throw CLIEngineError::badOutput(QStringLiteral("claude"), detail);
    }
    const QJsonValue resultValue = envelope->value(QStringLiteral("result"));
    const QString result = resultValue.isString() ? resultValue.toString() : QString();
    if (envelope->value(QStringLiteral("is_error")) == QJsonValue(true)) {
        const int status = static_cast<int>(claudeInteger(envelope->value(QStringLiteral("api_error_status"))).value_or(0));
        throw CLIEngineError::failed(QStringLiteral("claude"), status,
                                     result.isEmpty() ? QStringLiteral("is_error with no message") : result);
    }
    if (result.isEmpty()) throw CLIEngineError::badOutput(QStringLiteral("claude"), QStringLiteral("empty result"));

    Reply reply;
    reply.text = result;
    const QJsonObject usage = envelope->value(QStringLiteral("usage")).toObject();
    for (const char* key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
        if (const auto count = claudeInteger(usage.value(QLatin1String(key))))
            reply.inputTokens = reply.inputTokens.value_or(0) + *count;
    }
    reply.outputTokens = claudeInteger(usage.value(QStringLiteral("output_tokens")));
    const QJsonObject models = envelope->value(QStringLiteral("modelUsage")).toObject();
    const QStringList names = models.keys();
    reply.model = names.isEmpty() ? requestedModel : *std::min_element(names.cbegin(), names.cend());
    return reply;
}

bool hasStoredOpenRouterKey() {
    const std::optional<QString> key = KeychainKeys::read(CloudProvider::OpenRouter);
    return key && !key->isEmpty();
}

FallbackEngine withFallback(double speechMinutes, const Env& env, std::function<bool()> hasOpenRouterKey,
                            std::function<std::shared_ptr<const AIEngine>()> ollama, CloudMeter::Journal journal) {
    auto primary = std::make_shared<ClaudeCLIEngine>(ClaudeCLIEngine::make(speechMinutes, env, Settings::standard()));
    primary->journal = journal;
    const QString cloudModel = AnalysisEngineChoice::analysisModel(speechMinutes, env);
    std::vector<FallbackEngine::Rung> rungs{
        {QStringLiteral("openrouter"),
         [hasOpenRouterKey = std::move(hasOpenRouterKey), cloudModel, journal]() -> std::shared_ptr<const AIEngine> {
             if (!hasOpenRouterKey || !hasOpenRouterKey()) return nullptr;
             return std::make_shared<OpenRouterEngine>(cloudModel, OpenRouterClient{}, journal);
         }},
        {QStringLiteral("ollama"), std::move(ollama)},
    };
    return FallbackEngine(std::move(primary), std::move(rungs), std::move(journal));
}

}  // namespace ClaudeCLI
