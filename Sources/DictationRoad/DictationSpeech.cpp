#include "DictationSpeech.h"

#include "ASREngineChoice.h"
#include "AsrWarmUp.h"
#include "DictationRedecode.h"
#include "DictationTranscriber.h"
#include "Env.h"
#include "Settings.h"

static ASREngineChoice::Value dictationEngineNow() {
    return ASREngineChoice::dictation(Env::process(), Settings::standard());
}

DictationSpeech::Recognised TranscriberSpeech::transcribe(const std::vector<float>& samples) {
    const DictationTranscription result =
        DictationTranscriber::shared().transcribeReportingEngine(std::span<const float>(samples), dictationEngineNow());
    return {result.text, result.engine, result.gate};
}

bool TranscriberSpeech::redecodeNeeded(const QString& text) { return DictationRedecode::needed(text); }

QString TranscriberSpeech::redecode(const QString& raw, const std::vector<float>& samples) {
    return DictationRedecode::apply(raw, std::span<const float>(samples), dictationEngineNow()).text;
}

namespace {

class DictationWarmUpRun final : public DictationSpeech::WarmUpRun {
public:
    explicit DictationWarmUpRun(std::shared_ptr<AsrWarmUpRun> run) : m_run(std::move(run)) {}
    void stop() override { m_run->stop(); }
    std::optional<DictationSpeech::WarmUpTimings> journalTimings(const QDateTime& realDecodeStartedAt) override {
        const std::optional<AsrWarmUpRun::Timings> timings = m_run->journalTimings(realDecodeStartedAt);
        if (!timings) return std::nullopt;
        return DictationSpeech::WarmUpTimings{timings->warmMs, timings->leadMs, timings->count};
    }

private:
    std::shared_ptr<AsrWarmUpRun> m_run;
};

}  // namespace

std::shared_ptr<DictationSpeech::WarmUpRun> TranscriberSpeech::warmUp() {
    const QString tag = DictationTranscriber::modelTag(Settings::standard(), Env::process());
    std::shared_ptr<AsrWarmUpRun> run =
        AsrWarmUp::fire(tag, [tag] { return DictationTranscriber::shared().loadedLanesToWarm(tag); });
    if (!run) return nullptr;
    return std::make_shared<DictationWarmUpRun>(std::move(run));
}
