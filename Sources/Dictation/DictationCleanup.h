#pragma once

#include "CleanupEngine.h"
#include "CleanupGuard.h"
#include "CloudStage.h"
#include "OpenRouterClient.h"

#include <QString>

#include <functional>
#include <optional>

class CleanupServer;

// Turns the recognised text of one dictation into the pasted text: the rule
// pre-pass, at most one language-model engine whose answer must pass the
// guard, then spoken numbers as digits. Never fails: a failed, slow or
// refused engine leaves the pre-passed text.
namespace DictationCleanup {

struct Outcome {
    enum class Kind { Cleaned, Unchanged, Rejected, Unavailable };
    Kind kind = Kind::Unchanged;
    QString text;  // Cleaned only
    static Outcome cleaned(const QString& text) { return {Kind::Cleaned, text}; }
    static Outcome unchanged() { return {Kind::Unchanged, {}}; }
    static Outcome rejected() { return {Kind::Rejected, {}}; }
    static Outcome unavailable() { return {Kind::Unavailable, {}}; }
    // "cleaned", "unchanged", "rejected", "unavailable".
    QString caseName() const;
    bool operator==(const Outcome&) const = default;
};

struct OutcomeReport {
    Outcome outcome;
    std::optional<GuardReason> reason;
};

struct DictationResult {
    QString text;
    QString engine;
    qint64 ms = 0;
    Outcome outcome;
    int prepassChanges = 0;
    qint64 prepassMs = 0;
    bool numbersFormatted = false;  // spoken numbers were written as digits
    std::optional<QString> rejectionReason;
    std::optional<QString> model;
    std::optional<double> usd;
};

// The whole cleanup of one dictation, blocking (run it off the GUI thread).
// `root` is the library root for the owner's names; `server` the cleanup
// server of the "llama" engine (the shared one when none is given).
DictationResult cleanDictation(const QString& raw, CleanupEngine::Value engine, const QString& root,
                               CleanupServer* server = nullptr);

// The "llama" engine: the cleanup server's chat endpoint, `timeout` at most.
OutcomeReport tunedOutcomeReporting(const QString& text, CleanupServer& server, std::chrono::milliseconds timeout);
// The "ollama" engine: the local Ollama server's generate endpoint.
// `persona`: absent, the owner's active persona; an empty text, none.
// `names`: absent, the People names of the library root.
OutcomeReport cleanOutcomeReporting(const QString& text, const std::optional<std::optional<QString>>& persona,
                                    const std::optional<QStringList>& names, std::chrono::milliseconds timeout,
                                    bool deleteOnly, double minLengthRatio);
Outcome cleanOutcome(const QString& text, const std::optional<std::optional<QString>>& persona,
                     const std::optional<QStringList>& names, std::chrono::milliseconds timeout, bool deleteOnly,
                     double minLengthRatio);
struct CloudOutcome {
    Outcome outcome;
    std::optional<OpenRouterResponse> response;
    std::optional<GuardReason> reason;
};
// The "openrouter" engine, metered as a paid call.
CloudOutcome openrouterOutcome(const QString& text, const QString& system, CloudStage stage, const QString& model,
                               const OpenRouterClient& client, bool deleteOnly, double minLengthRatio);

// Starts the chosen engine's server ahead of the text; returns at once.
void warmUp(CleanupEngine::Value engine);
void warmUpOllama();

QString productionPrompt(const std::optional<std::optional<QString>>& persona, const std::optional<QStringList>& names);
QString composedPrompt(const QString& base, const std::optional<QString>& persona, const QStringList& names);
QJsonObject tunedRequestBody(const QString& text, const QString& alias);
std::optional<QString> tunedContent(const QByteArray& reply);
const QString& tunedGrammar();
extern const char* const tunedSystemText;
// QUILLORY_CLEANUP_MODEL whenever set (even empty), else "qwen2.5:3b";
// read once.
const QString& ollamaModel();
inline constexpr quint16 ollamaPort = 11434;

// The whole cleanup of one dictation, blocking (run it off the GUI thread).
// `root` is the library root for the owner's names.


// The guard and the comparison every engine ends with: `answer` against the
// engine's input.
OutcomeReport judge(const QString& input, const QString& answer, double minLengthRatio, bool deleteOnly,
                    const QString& rejectedLine, const QString& rewroteLine);

}  // namespace DictationCleanup
