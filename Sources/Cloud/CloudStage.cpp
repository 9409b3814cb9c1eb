#include "CloudStage.h"

QString rawValue(CloudStage stage) {
    switch (stage) {
    case CloudStage::analysis: return QStringLiteral("analysis");
    case CloudStage::cleanup: return QStringLiteral("cleanup");
    case CloudStage::transcriptCleanup: return QStringLiteral("transcript-cleanup");
    case CloudStage::dictationASR: return QStringLiteral("dictation-asr");
    case CloudStage::callASR: return QStringLiteral("call-asr");
    }
    return {};
}
