#include "CodexCLI.h"

#include "CLIEngineError.h"
#include "CLIRunner.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace CodexCLI {

namespace {

std::optional<qint64> codexInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(number);
}

QString codexTrimmedSpaces(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t'))) ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    return text.mid(start, end - start);
}

}  // namespace

const QStringList& disabledFeatures() {
    static const QStringList features{
        "shell_tool", "unified_exec", "apps", "browser_use", "browser_use_external", "computer_use",
        "image_generation", "memories", "multi_agent", "plugins", "skill_search", "sleep_tool", "tool_suggest",
        "view_image", "goals", "hooks", "in_app_browser", "code_mode_host", "personality", "shell_snapshot",
        "remote_plugin", "skill_mcp_dependency_install", "tool_call_mcp_elicitation", "workspace_dependencies"};
    return features;
}

QStringList candidates(const QString& home) {
    // npm and bun installs keep the real program inside the platform package.
    const QString vendor =
        QStringLiteral("@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
    return {home + QStringLiteral("/.bun/install/global/node_modules/") + vendor,
            QStringLiteral("/usr/local/lib/node_modules/@openai/codex/node_modules/") + vendor,
            home + QStringLiteral("/.local/bin/codex"),
            QStringLiteral("/opt/homebrew/bin/codex"),
            QStringLiteral("/usr/local/bin/codex"),
            home + QStringLiteral("/.bun/bin/codex")};
}

std::optional<QString> resolveBinary(const Env& env, const Settings& defaults, const QString& home) {
    QStringList list;
    if (env.contains(QStringLiteral("QUILLORY_CODEX_BIN"))) list << env.raw(QStringLiteral("QUILLORY_CODEX_BIN"));
    if (const auto stored = defaults.string(QStringLiteral("codexCLIPath"))) list << *stored;
    list << candidates(home);
    return CLIRunner::firstExecutable(list);
}

QString codexHome(const Env& env, const QString& home) {
    return env.value(QStringLiteral("QUILLORY_CODEX_HOME")).value_or(home + QStringLiteral("/.codex"));
}

QString effort(const Env& env) {
    return env.value(QStringLiteral("QUILLORY_CODEX_EFFORT")).value_or(QStringLiteral("medium"));
}

QString model(const Env& env, const std::optional<QString>& configToml) {
    if (const auto fromEnv = env.value(QStringLiteral("QUILLORY_CODEX_MODEL"))) return *fromEnv;
    return configuredModel(configToml).value_or(QStringLiteral("gpt-6-astra"));
}

std::optional<QString> configuredModel(const std::optional<QString>& configToml) {
    if (!configToml) return std::nullopt;
    for (const QString& raw : configToml->split(QLatin1Char('\n'))) {
        const QString line = codexTrimmedSpaces(raw);
        if (line.startsWith(QLatin1Char('['))) return std::nullopt;
        if (!line.startsWith(QLatin1String("model"))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("model")) continue;
        const QString value = line.mid(equals + 1).trimmed();
        if (!value.startsWith(QLatin1Char('"'))) continue;
        const qsizetype close = value.indexOf(QLatin1Char('"'), 1);
        if (close < 0) continue;
        const QString text = value.mid(1, close - 1);
        if (text.isEmpty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

QString toml(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QStringList arguments(const QString& model, const QString& effort, const QString& workDir,
                      const QString& instructionsFile, const QString& lastMessageFile) {
    QStringList list{"exec", "--ignore-user-config", "--ignore-rules", "--ephemeral", "--skip-git-repo-check",
                     "-s", "read-only", "-C", workDir, "-m", model,
                     "-c", "model_reasoning_effort=" + toml(effort),
                     "-c", "model_instructions_file=" + toml(instructionsFile),
                     "-c", R"(web_search="disabled")",
                     "-c", "project_doc_max_bytes=0",
                     "-c", "include_permissions_instructions=false",
                     "-c", "include_apps_instructions=false",
                     "-c", "include_collaboration_mode_instructions=false",
                     "-c", "include_environment_context=false"};
    for (const QString& feature : disabledFeatures()) list << QStringLiteral("--disable") << feature;
    list << "--color" << "never" << "--json" << "-o" << lastMessageFile << "-";
    return list;
}

QHash<QString, QString> environment(const QString& codexHome, const QString& home, const QString& user,
                                    const QString& binary) {
    QString path = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin");
    const QString toolFolder = QFileInfo(binary).absolutePath();
    if (!binary.isEmpty() && !path.split(QLatin1Char(':')).contains(toolFolder)) path += QLatin1Char(':') + toolFolder;
    return {{QStringLiteral("HOME"), home},   {QStringLiteral("USER"), user},
            {QStringLiteral("LOGNAME"), user}, {QStringLiteral("PATH"), path},
            {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")}, {QStringLiteral("CODEX_HOME"), codexHome}};
}

int status(const QString& failureText) {
    const QJsonDocument document = QJsonDocument::fromJson(failureText.toUtf8());
    if (!document.isObject()) return 0;
    return static_cast<int>(codexInteger(document.object().value(QStringLiteral("status"))).value_or(0));
}

Reply parseRun(const std::optional<QString>& lastMessage, const QByteArray& jsonl, const QByteArray& standardError,
               int exitStatus) {
    std::optional<qint64> input, output;
    std::optional<QString> failure;
    for (const QString& line : QString::fromUtf8(jsonl).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (!document.isObject()) continue;
        const QJsonObject event = document.object();
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("turn.completed")) {
            const QJsonObject usage = event.value(QStringLiteral("usage")).toObject();
            input = codexInteger(usage.value(QStringLiteral("input_tokens")));
            output = codexInteger(usage.value(QStringLiteral("output_tokens")));
        } else if (type == QLatin1String("turn.failed")) {
            const QJsonValue message = event.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
            if (message.isString()) {
                failure = message.toString();
            } else if (!failure) {
                failure = QStringLiteral("turn failed");
            }
        } else if (type == QLatin1String("error") && !failure) {
            const QJsonValue message = event.value(QStringLiteral("message"));
            if (message.isString()) failure = message.toString();
        }
    }
    if (failure) throw CLIEngineError::failed(QStringLiteral("codex"), status(*failure), *failure);
    if (lastMessage && !lastMessage->trimmed().isEmpty()) return {*lastMessage, input, output};
    QString detail = QStringLiteral("exit ") + QString::number(exitStatus) + QStringLiteral(", no final message");
    const QString excerpt = CLIRunner::stderrSnippet(standardError, 300);
    if (!excerpt.isEmpty()) detail += QStringLiteral(": ") + excerpt;
    throw CLIEngineError::badOutput(QStringLiteral("codex"), detail);
}

}  // namespace CodexCLI
