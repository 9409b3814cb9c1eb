#include "FallbackEngine.h"

#include "AnalysisPrompt.h"
#include "CallAnalysis.h"
#include "Log.h"

#include <QJsonArray>

#include <exception>

FallbackEngine::FallbackEngine(std::shared_ptr<const AIEngine> primary, std::vector<Rung> rungs,
                               CloudMeter::Journal journal)
    : m_primary(std::move(primary)), m_rungs(std::move(rungs)), m_journal(std::move(journal)) {}

CallAnalysis FallbackEngine::analyze(const AnalysisRequest& request) const {
    std::exception_ptr current;
    QString reason;
    QString failed = m_primary->name();
    try {
        return m_primary->analyze(request);
    } catch (const std::exception& error) {
        current = std::current_exception();
        reason = QString::fromUtf8(error.what());
    }
    QStringList skipped;
    for (const Rung& rung : m_rungs) {
        const std::shared_ptr<const AIEngine> engine = rung.make ? rung.make() : nullptr;
        if (!engine) {
            skipped << rung.name;
            continue;
        }
        QJsonObject row{{QStringLiteral("stage"), QStringLiteral("analysis")},
                        {QStringLiteral("from"), failed},
                        {QStringLiteral("to"), engine->name()},
                        {QStringLiteral("reason"), AnalysisPrompt::firstCharacters(reason, 200)}};
        if (!skipped.isEmpty()) row.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
        if (m_journal) m_journal(QStringLiteral("analysis-fallback"), row);
        Log::line(QStringLiteral("analysis fell back from %1 to %2: %3").arg(failed, engine->name(), reason));
        try {
            return engine->analyze(request);
        } catch (const std::exception& error) {
            current = std::current_exception();
            reason = QString::fromUtf8(error.what());
            failed = engine->name();
            skipped.clear();
        }
    }
    std::rethrow_exception(current);
}
