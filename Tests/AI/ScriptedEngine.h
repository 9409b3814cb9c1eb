#pragma once

#include "AIEngine.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"

#include <atomic>
#include <functional>
#include <mutex>

// An analysis engine that answers from a script and remembers what it was asked.
class ScriptedEngine : public AIEngine {
public:
    explicit ScriptedEngine(std::function<CallAnalysis(const AnalysisRequest&)> script) : m_script(std::move(script)) {}
    QString name() const override { return QStringLiteral("scripted"); }
    CallAnalysis analyze(const AnalysisRequest& request) const override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++calls;
            last = request;
        }
        return m_script(request);
    }
    mutable std::atomic<int> calls = 0;
    mutable AnalysisRequest last;

private:
    mutable std::mutex m_mutex;
    std::function<CallAnalysis(const AnalysisRequest&)> m_script;
};
