#include "VoiceMemoryLearner.h"

void VoiceMemoryLearner::ownerRenamed(const QString& notePath, const QString& before, const QString& from,
                                      const QString& to, const QString& root) {
    VoiceMemory::ownerRenamed(notePath, before, from, to, root, m_env());
}

void VoiceMemoryLearner::ownerNamed(const QString& notePath, const QString& before, const QString& id,
                                    const QString& name, const QString& via, const QString& root) {
    const auto how = VoiceGallery::via(via);
    if (!how) return;  // not a way of learning this memory knows
    VoiceMemory::ownerNamed(notePath, before, id, name, *how, root, m_env());
}

void VoiceMemoryLearner::ownerDismissed(const QString& notePath, const QString& before, const QString& id,
                                        const QString& name, const QString& root) {
    VoiceMemory::ownerDismissed(notePath, before, id, name, root, m_env());
}

void VoiceMemoryLearner::install() {
    static VoiceMemoryLearner learner;
    VoiceLearning::setLive(&learner);
}
