#pragma once

#include "AIEngine.h"
#include "CloudMeter.h"
#include "Env.h"
#include "Settings.h"

#include <optional>

// Analyses a call with the owner's Codex command-line tool, for the shadow
// comparison only: one run in a private scratch folder, the instructions in a
// file, the prompt on standard input, the answer read from the tool's
// last-message file; every run metered at 0 dollars as "codex-cli".
struct CodexCLIEngine : public AIEngine {
    QString model;
    QString effort;
    std::optional<QString> binary;
    QString codexHome;
    QString home;
    double timeout = 1200;
    CloudMeter::Journal journal = CloudMeter::defaultJournal();

    // The values from this process's environment, the defaults and the tool's config.toml.
    static CodexCLIEngine make(const Env& env, const Settings& defaults);

    QString name() const override { return QStringLiteral("codex"); }
    CallAnalysis analyze(const AnalysisRequest& request) const override;
};
