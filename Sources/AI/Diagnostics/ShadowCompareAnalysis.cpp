#include "ShadowCompare.h"

#include "AIEngine.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"
#include "CallAnalyzer.h"
#include "CodexCLIEngine.h"
#include "Log.h"
#include "OllamaEngine.h"
#include "OpenRouterEngine.h"
#include "SummaryReceipts.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>

namespace ShadowCompare {

QString rawValue(AnalysisShadowEngine engine) {
    switch (engine) {
    case AnalysisShadowEngine::ollama: return QStringLiteral("ollama");
    case AnalysisShadowEngine::openrouter: return QStringLiteral("openrouter");
    case AnalysisShadowEngine::codex: return QStringLiteral("codex");
    }
    return {};
}

std::optional<AnalysisShadowEngine> analysisShadow(AnalysisEngineChoice::Value live, bool shadowCompare,
                                                   bool codexShadow) {
    switch (live) {
    case AnalysisEngineChoice::Ollama:
        if (shadowCompare) return AnalysisShadowEngine::openrouter;
        break;
    case AnalysisEngineChoice::OpenRouter:
        if (shadowCompare) return AnalysisShadowEngine::ollama;
        break;
    case AnalysisEngineChoice::ClaudeCLI:
        if (codexShadow) return AnalysisShadowEngine::codex;
        if (shadowCompare) return AnalysisShadowEngine::ollama;
        break;
    }
    return std::nullopt;
}

QString analysisShadowModel(AnalysisShadowEngine engine, double speechMinutes, const Env& env) {
    return engine == AnalysisShadowEngine::openrouter ? AnalysisEngineChoice::analysisModel(speechMinutes, env)
                                                      : QString();
}

QString analysisMarkdown(const CallAnalysis& analysis, const QString& engine) {
    const QString dash = QStringLiteral("-");
    QStringList lines;
    lines << QStringLiteral("# ") + (analysis.title.isEmpty() ? QStringLiteral("(no title)") : analysis.title);
    lines << QString();
    lines << QStringLiteral("Shadow analysis by `") + engine +
                 QStringLiteral("`. Not the note: nothing here was grounded,");
    lines << QStringLiteral("checked against the transcript, or written into the call.");
    lines << QStringLiteral("- kind: ") + analysis.kind;
    lines << QStringLiteral("- project: ") + analysis.project.value_or(dash);
    lines << QStringLiteral("- participants: ") +
                 (analysis.participants.isEmpty() ? dash : analysis.participants.join(QStringLiteral(", ")));
    lines << QStringLiteral("- topics: ") + (analysis.topics.isEmpty() ? dash : analysis.topics.join(QStringLiteral(", ")));
    // QMap keeps its keys in plain character order.
    for (auto it = analysis.speaker_names.cbegin(); it != analysis.speaker_names.cend(); ++it)
        lines << QStringLiteral("- speaker ") + it.key() + QStringLiteral(": ") + it.value();
    lines << QString();
    lines << QStringLiteral("## Summary");
    lines << (analysis.summary.isEmpty() ? QStringLiteral("(none)") : analysis.summary);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString summarySection(const QString& note) {
    const QString heading = QStringLiteral("## Summary");
    const qsizetype at = note.indexOf(heading);
    if (at < 0) return {};
    QString rest = note.mid(at + heading.size());
    const qsizetype next = rest.indexOf(QStringLiteral("\n## "));
    if (next >= 0) rest.truncate(next);
    return SummaryReceipts::stripped(rest).trimmed();
}

std::unique_ptr<AIEngine> makeAnalysisEngine(AnalysisShadowEngine engine, const QString& model, const Env& env) {
    switch (engine) {
    case AnalysisShadowEngine::ollama: return std::make_unique<OllamaEngine>(OllamaEngine::make());
    case AnalysisShadowEngine::openrouter: return std::make_unique<OpenRouterEngine>(model);
    case AnalysisShadowEngine::codex: break;
    }
    auto codex = std::make_unique<CodexCLIEngine>(CodexCLIEngine::make(env, Settings::standard()));
    codex->timeout = 1200;
    return codex;
}

void runAnalysis(const QString& notePath, const QString& transcript, const QString& root, const QString& ownerName,
                 AnalysisEngineChoice::Value live, const QString& liveText, qint64 msLive, AnalysisShadowEngine shadow,
                 const QString& model, const Env& env, const AnalysisEngineMaker& makeEngine) {
    const QString shadowName = rawValue(shadow);
    const QString stem = bareStem(notePath);
    const CloudMeter::Journal journal = CloudMeter::defaultJournal();
    QElapsedTimer clock;
    clock.start();
    try {
        const std::unique_ptr<AIEngine> engine = makeEngine(shadow, model, env);
        // Built here, so it sees the note as the live analysis left it.
        const AnalysisRequest request = CallAnalyzer::analysisRequest(notePath, transcript, root, ownerName);
        const CallAnalysis answer = engine->analyze(request);
        writeSidecar(analysisMarkdown(answer, engine->name()), CloudStage::analysis, stem, shadowName);
        const qint64 msShadow = clock.elapsed();
        journal(QStringLiteral("shadow"), row(CloudStage::analysis, AnalysisEngineChoice::rawValue(live), shadowName,
                                              stem, msLive, msShadow, wordCount(liveText), wordCount(answer.summary)));
        Log::line(QStringLiteral("shadow analysis by %1 for %2").arg(shadowName, stem));
    } catch (const std::exception& error) {
        journalError(CloudStage::analysis, stem, shadowName, QString::fromUtf8(error.what()), journal);
    } catch (...) {
        journalError(CloudStage::analysis, stem, shadowName, QStringLiteral("unknown error"), journal);
    }
}

}  // namespace ShadowCompare
