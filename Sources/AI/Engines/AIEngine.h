#pragma once

#include <QString>

struct AnalysisRequest;
struct CallAnalysis;

// A language model that analyses one call transcript. Engines are plain
// values without shared mutable state, so an analysis and a shadow comparison
// may run at once. analyze() blocks the worker that calls it and throws
// (AIEngineError, or the error of its transport); it never returns a failure
// as a value.
class AIEngine {
public:
    virtual ~AIEngine() = default;

    // The engine's name in journal rows and logs ("ollama", "openrouter"; a
    // fallback chain gives its primary engine's name).
    virtual QString name() const = 0;
    virtual CallAnalysis analyze(const AnalysisRequest& request) const = 0;
};
