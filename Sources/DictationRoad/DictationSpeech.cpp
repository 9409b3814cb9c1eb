#include "DictationSpeech.h"

#include "ASREngineChoice.h"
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
