#pragma once

#include "ASREngineChoice.h"
#include "AnalysisEngineChoice.h"
#include "CallPipeline.h"
#include "CloudMeter.h"
#include "CloudStage.h"
#include "Env.h"
#include "Settings.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class AIEngine;
struct CallAnalysis;

// Second-engine comparisons the owner can switch on: after a dictation, a
// call transcript or a call analysis is delivered, another engine runs on the
// same input in the background; its result goes to a side file beside the
// recordings and one journal row sets the two runs side by side. Nothing a
// shadow produces reaches a note, the paste or a call's cost.
namespace ShadowCompare {

// "shadowCompare": the dictation, call speech and analysis shadows.
bool isEnabled(const Settings& defaults);
// "codexShadow": a Codex shadow for calls analysed by the Claude tool.
bool codexShadowEnabled(const Settings& defaults);

// --- Shared pieces ---

// The last path component without its last extension.
QString bareStem(const QString& stem);
// "Dictations" in the raw transcripts folder.
QString dictationShadowDir();
// bare stem + ".shadow-" + engine + ".md", in dictationShadowDir() for the
// dictation stage, in the raw transcripts folder otherwise.
QString sidecarURL(CloudStage stage, const QString& stem, const QString& engine);
// Creates the folder, writes the text whole; the file's path. Throws
// AtomicFile::WriteError.
QString writeSidecar(const QString& text, CloudStage stage, const QString& stem, const QString& engine);
// Runs of characters that are not white space.
int wordCount(const QString& text);

// The fields of a "shadow" row; "usd" rounded to 6 places when given.
QJsonObject row(CloudStage stage, const QString& live, const QString& shadow, const QString& stem, qint64 msLive,
                qint64 msShadow, int wordsLive, int wordsShadow, std::optional<double> usd = std::nullopt);
// One "shadow-error" row, the message cut to 200 characters.
void journalError(CloudStage stage, const QString& stem, const QString& engine, const QString& message,
                  const CloudMeter::Journal& journal = CloudMeter::defaultJournal());

// --- Dictation shadow ---

// The dictation recognisers a shadow uses; the speech layer registers the
// program's own (DictationShadowEngines), tests their stand-ins.
struct DictationEngines {
    // The local recogniser: the text and the engine that made it. Throws on failure.
    std::function<std::pair<QString, QString>(std::span<const float> samples)> local;
    // The engine the dictation model tag selects ("parakeet" or "whisper").
    std::function<QString()> localName;
    // The cloud service: the text, or nothing after a metered failure.
    std::function<std::optional<QString>(std::span<const float> samples)> scribe;
};
void setDictationEngines(DictationEngines engines);

// Starts runDictation in the background when enabled and there are samples;
// returns at once.
void dictation(std::vector<float> samples, const QString& stem, const QString& liveEngine, const QString& liveText,
               qint64 msLive, bool enabled);
// The dictation shadow itself, blocking: the other engine on the samples,
// the side file and the "shadow" row, or one "shadow-error" row. Never
// throws; returns the error row's message when the shadow failed.
std::optional<QString> runDictation(std::span<const float> samples, const QString& stem, const QString& liveEngine,
                  const QString& liveText, qint64 msLive);

// --- Call speech shadow ---

// A call's transcription by a requested engine (the pipeline's own chain,
// fallbacks included); throws on failure.
using CallTranscribe = std::function<CallPipeline::Transcription(
    const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value engine)>;
// The shared pipeline's transcription, on its executor.
CallTranscribe pipelineTranscribe();
// The live engine's name for a transcription: "scribe" when the cloud told
// the speakers apart, else "local".
ASREngineChoice::Value liveEngine(CallPipeline::Attribution attribution);

// Starts runCallASR in the background when enabled; returns at once.
void callASR(const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value live,
             const std::vector<CallPipeline::Turn>& liveTurns, qint64 msLive, bool enabled,
             CallTranscribe transcribe = pipelineTranscribe());
// The other engine on the call's audio: the side file and the "shadow" row,
// or one "shadow-error" row. A cloud shadow the pipeline answered with its
// local engines is an error, not a "scribe" result. Never throws.
void runCallASR(const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value live,
                const std::vector<CallPipeline::Turn>& liveTurns, qint64 msLive, const CallTranscribe& transcribe);

// --- Analysis shadow ---

enum class AnalysisShadowEngine { ollama, openrouter, codex };
QString rawValue(AnalysisShadowEngine engine);

// The second engine for a live choice and the two switches, or none.
std::optional<AnalysisShadowEngine> analysisShadow(AnalysisEngineChoice::Value live, bool shadowCompare,
                                                   bool codexShadow);
// The cloud model for the chat-completions shadow (the long one above 45
// speech minutes); none for the other engines.
QString analysisShadowModel(AnalysisShadowEngine engine, double speechMinutes, const Env& env);
// The side file's write-up of a shadow answer.
QString analysisMarkdown(const CallAnalysis& analysis, const QString& engine);
// The text of a note's "## Summary" section without receipt stamps; empty without one.
QString summarySection(const QString& note);

// Builds a shadow engine; `model` is the cloud model for the call's length.
using AnalysisEngineMaker =
    std::function<std::unique_ptr<AIEngine>(AnalysisShadowEngine engine, const QString& model, const Env& env)>;
// The program's own engines: Ollama, the chat-completions service, Codex.
std::unique_ptr<AIEngine> makeAnalysisEngine(AnalysisShadowEngine engine, const QString& model, const Env& env);

// Starts the analysis shadow the switches call for in the background; returns at once.
void analysis(const QString& notePath, const QString& transcript, const QString& root, const QString& ownerName,
              double speechMinutes, AnalysisEngineChoice::Value live, const QString& liveText, qint64 msLive,
              bool shadowCompare, bool codexShadow, const Env& env);
// One analysis shadow, blocking: the request from the note as it is now, the
// engine's answer written up beside the recordings and the "shadow" row, or
// one "shadow-error" row. Never touches the note; never throws.
void runAnalysis(const QString& notePath, const QString& transcript, const QString& root, const QString& ownerName,
                 AnalysisEngineChoice::Value live, const QString& liveText, qint64 msLive, AnalysisShadowEngine shadow,
                 const QString& model, const Env& env, const AnalysisEngineMaker& makeEngine = makeAnalysisEngine);
// What the call pipeline hands over after a live analysis: reads the note,
// the live choice and the switches anew, then calls analysis().
void scheduleShadowAnalysis(const QString& notePath, const QString& transcript, const QString& root,
                            const QString& ownerName, double speechMinutes, qint64 msLive);

// --- Background runs ---

// A one-shot process would end before its shadows finish (a paid request
// with no row, an orphaned tool): it switches background shadows off.
void setStartsShadows(bool starts);
bool startsShadows();
// Waits until every background shadow has ended; false when `msecs` passed first.
bool waitForShadows(int msecs = -1);

}  // namespace ShadowCompare
