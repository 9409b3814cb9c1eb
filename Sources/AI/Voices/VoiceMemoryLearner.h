#pragma once

#include "VoiceLearning.h"
#include "VoiceMemory.h"

#include <functional>
#include <optional>

// The voice memory as the note editor reaches it: each owner decision is
// handed to the learning operations with the environment of the moment.
class VoiceMemoryLearner : public VoiceLearning {
public:
    using EnvSource = std::function<std::optional<VoiceMemory::Env>()>;
    explicit VoiceMemoryLearner(EnvSource env = &VoiceMemory::Env::live) : m_env(std::move(env)) {}

    void ownerRenamed(const QString& notePath, const QString& before, const QString& from, const QString& to,
                      const QString& root) override;
    void ownerNamed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                    const QString& via, const QString& root) override;
    void ownerDismissed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                        const QString& root) override;

    // Registers one learner on the live environment for the whole process.
    static void install();

private:
    EnvSource m_env;
};
