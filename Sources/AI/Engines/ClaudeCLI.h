#pragma once

#include "Env.h"
#include "ClaudeCLIEngine.h"
#include "FallbackEngine.h"
#include "Settings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The owner's Claude command-line tool: which model, where it is installed,
// which account configuration it may use, how it is started and what its
// result envelope says; and the fallback chain the tool always runs in.
namespace ClaudeCLI {

struct Reply {
    QString text;
    QString model;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
};

// Above 45 speech minutes QUILLORY_CLAUDE_MODEL_LONG or "opus"; otherwise
// QUILLORY_CLAUDE_MODEL or "sonnet".
QString model(double speechMinutes, const Env& env);
QStringList candidates(const QString& home);
// QUILLORY_CLAUDE_BIN, then "claudeCLIPath", then the install locations.
std::optional<QString> resolveBinary(const Env& env, const Settings& defaults, const QString& home);
// QUILLORY_CLAUDE_CONFIG_DIR, then "claudeCLIConfigDir", then ~/.claude-slim when it exists.
std::optional<QString> configDir(const Env& env, const Settings& defaults, const QString& home);
// The folder's own name must not carry the word of the owner's other account.
bool isPrivateConfigDir(const QString& folder);
inline const QString otherAccountMarker = QStringLiteral("work");

QStringList arguments(const QString& model, const QString& systemPrompt);
// The tool's whole environment. PATH ends with the tool's own folder, where
// npm and bun installs keep the interpreter it runs on.
QHash<QString, QString> environment(const std::optional<QString>& configDir, const QString& home, const QString& user,
                                    const QString& binary);

// Throws CLIEngineError.
Reply parseEnvelope(const QByteArray& standardOutput, const QByteArray& standardError, int exitStatus,
                    const QString& requestedModel);

// The Claude tool first; then the cloud chat engine when a key is stored; then
// the local engine that `ollama` makes.
FallbackEngine withFallback(double speechMinutes, const Env& env, std::function<bool()> hasOpenRouterKey,
                            std::function<std::shared_ptr<const AIEngine>()> ollama,
                            CloudMeter::Journal journal = CloudMeter::defaultJournal());
// Whether a key is stored for the cloud chat service.
bool hasStoredOpenRouterKey();

}  // namespace ClaudeCLI
