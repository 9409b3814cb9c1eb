#pragma once

#include "Env.h"
#include "Settings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The owner's Codex command-line tool: where it is installed, its home, model
// and effort, how it is started and what its run reports.
namespace CodexCLI {

struct Reply {
    QString text;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    bool operator==(const Reply&) const = default;
};

// The tool's features every run switches off.
const QStringList& disabledFeatures();

QStringList candidates(const QString& home);
// QUILLORY_CODEX_BIN, then "codexCLIPath", then the install locations.
std::optional<QString> resolveBinary(const Env& env, const Settings& defaults, const QString& home);
QString codexHome(const Env& env, const QString& home);
QString effort(const Env& env);
// QUILLORY_CODEX_MODEL, else the top-level model of config.toml, else "gpt-6-astra".
QString model(const Env& env, const std::optional<QString>& configToml);
std::optional<QString> configuredModel(const std::optional<QString>& configToml);
// A configuration string literal: backslashes doubled, double quotes escaped.
QString toml(const QString& text);

QStringList arguments(const QString& model, const QString& effort, const QString& workDir,
                      const QString& instructionsFile, const QString& lastMessageFile);
// The tool's whole environment; PATH ends with the tool's own folder.
QHash<QString, QString> environment(const QString& codexHome, const QString& home, const QString& user,
                                    const QString& binary);

// Throws CLIEngineError.
Reply parseRun(const std::optional<QString>& lastMessage, const QByteArray& jsonl, const QByteArray& standardError,
               int exitStatus);
// The integer "status" of a failure text that is itself a JSON object; else 0.
int status(const QString& failureText);

}  // namespace CodexCLI
