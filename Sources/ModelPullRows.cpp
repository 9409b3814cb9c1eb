#include "ModelPullRows.h"

#include "MainWindow.h"
#include "OllamaPullStatus.h"

namespace ModelPullRows {

ModelPullProgress row(const OllamaPullProgress& progress, PullSource source) {
    ModelPullProgress shown;
    shown.model = progress.model;
    switch (progress.phase) {
    case OllamaPullProgress::Phase::Preparing: shown.phase = ModelPullProgress::Phase::Preparing; break;
    case OllamaPullProgress::Phase::Downloading: shown.phase = ModelPullProgress::Phase::Downloading; break;
    case OllamaPullProgress::Phase::Finishing: shown.phase = ModelPullProgress::Phase::Finishing; break;
    case OllamaPullProgress::Phase::Done: shown.phase = ModelPullProgress::Phase::Done; break;
    case OllamaPullProgress::Phase::Failed: shown.phase = ModelPullProgress::Phase::Failed; break;
    }
    shown.completed = progress.completed;
    shown.total = progress.total;
    shown.line = progress.line(source == PullSource::SpeechModel ? OllamaPullProgress::Units::Decimal
                                                                 : OllamaPullProgress::Units::Binary);
    return shown;
}

void attach(MainWindow& window) {
    const auto follow = [&window](OllamaPullStatus& status, PullSource source) {
        const auto show = [&window, &status, source] {
            const std::optional<OllamaPullProgress> current = status.current();
            window.setPullProgress(current ? std::optional(row(*current, source)) : std::nullopt, source);
        };
        QObject::connect(&status, &OllamaPullStatus::changed, &window, show);
        show();
    };
    follow(OllamaPullStatus::shared(), PullSource::LanguageModel);
    follow(OllamaPullStatus::speechModels(), PullSource::SpeechModel);
}

}  // namespace ModelPullRows
