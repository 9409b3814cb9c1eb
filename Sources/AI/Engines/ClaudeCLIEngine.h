#pragma once

#include "AIEngine.h"
#include "CloudMeter.h"
#include "Env.h"
#include "Settings.h"

#include <optional>

// Analyses a call with the owner's Claude command-line tool: one run in a
// private scratch folder, the prompt on standard input, a reduced environment,
// every run metered at 0 dollars.
struct ClaudeCLIEngine : public AIEngine {
    QString model;
    std::optional<QString> binary;
    std::optional<QString> configDir;
    QString home;
    double timeout = 900;
    CloudMeter::Journal journal = CloudMeter::defaultJournal();

    // The values for a call of these speech minutes.
    static ClaudeCLIEngine make(double speechMinutes, const Env& env, const Settings& defaults);

    QString name() const override { return QStringLiteral("claude-cli"); }
    CallAnalysis analyze(const AnalysisRequest& request) const override;
};
