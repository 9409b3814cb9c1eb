#pragma once

#include "AIEngine.h"
#include "CloudMeter.h"

#include <functional>
#include <memory>
#include <vector>

// An engine with stand-ins: when the primary fails, the rungs are tried in
// order, each journaled as "analysis-fallback". A rung's engine is made only
// when it is reached, so its availability is judged then. The chain always
// reports the primary's name.
class FallbackEngine : public AIEngine {
public:
    struct Rung {
        QString name;  // for journal rows only
        // The engine, or nothing when the rung is unavailable now.
        std::function<std::shared_ptr<const AIEngine>()> make;
    };

    FallbackEngine(std::shared_ptr<const AIEngine> primary, std::vector<Rung> rungs,
                   CloudMeter::Journal journal = CloudMeter::defaultJournal());

    QString name() const override { return m_primary->name(); }
    // The answer of the first engine that gives one; else the last error.
    CallAnalysis analyze(const AnalysisRequest& request) const override;

    const AIEngine& primary() const { return *m_primary; }
    const std::vector<Rung>& rungs() const { return m_rungs; }

private:
    std::shared_ptr<const AIEngine> m_primary;
    std::vector<Rung> m_rungs;
    CloudMeter::Journal m_journal;
};
