#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ParakeetASR.h"
#include "ProbeText.h"
#include "SpeechGate.h"
#include "SpeechProbes.h"

#include <chrono>
#include <exception>

namespace {

// Parakeet's timed words as probe words; a word with nothing left after normalising is left out.
std::vector<PipelineProbes::ProbeWord> parakeetProbeWords(const ParakeetRecognizer::Result& result) {
    std::vector<PipelineProbes::ProbeWord> words;
    for (const ParakeetASR::TimedWord& word : ParakeetASR::timedWords(result.tokenTimings)) {
        const QString norm = CallPipeline::echoTokens(word.word).join(QString());
        if (norm.isEmpty()) continue;
        words.push_back({word.word, norm, float(word.start), float(word.end)});
    }
    return words;
}

}  // namespace

ProbeReport PipelineProbes::engineBench(const QString& audio, const std::optional<QString>& language) {
    const QString tag = QStringLiteral("ENGINE-BENCH");
    const QString name = ProbeText::recordingName(audio);
    std::vector<float> samples;
    try {
        samples = ChannelLoader::load(audio, 0);
    } catch (const std::exception&) {
        return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": cannot load"));
    }
    const std::shared_ptr<CallRecognisers> engines = SpeechProbes::whisperForRun(tag, name);
    if (!engines) return ProbeReport::failure(SpeechProbes::whisperUnavailableText(tag, name));

    SpeechProbes::EngineBenchFigures figures;
    figures.minutes = double(samples.size()) / ChannelLoader::kSampleRate / 60.0;
    figures.language = language;
    QStringList failures;

    auto start = std::chrono::steady_clock::now();
    try {
        QStringList texts;
        for (const RecognisedSegment& segment :
             CallPipeline::shared().decodeChannel(samples, language, false, QStringLiteral("mic"), *engines, name))
            texts << segment.text;
        figures.whisperText = texts.join(u' ');
    } catch (...) {
        failures << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), QStringLiteral("mic"),
                                        SpeechProbes::errorText(std::current_exception()));
    }
    figures.whisperSeconds = SpeechProbes::secondsSince(start);

    // The Parakeet model is loaded only after the Whisper decode, outside the timed spans.
    if (!engines->parakeetReady())
        return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": parakeet models unavailable"));
    ParakeetRecognizer::Result parakeet;
    start = std::chrono::steady_clock::now();
    try {
        parakeet = engines->parakeet(samples.size(), VoiceFeatures::reader(samples), {});
    } catch (...) {
        parakeet = {};
        failures << ProbeText::failedOn(tag, name, QStringLiteral("parakeet"), QStringLiteral("mic"),
                                        SpeechProbes::errorText(std::current_exception()));
    }
    figures.parakeetSeconds = SpeechProbes::secondsSince(start);
    figures.parakeetText = parakeet.text;
    figures.tokenTimings = int(parakeet.tokenTimings.size());

    const QStringList whisperTokens = CallPipeline::echoTokens(figures.whisperText);
    const QStringList parakeetTokens = CallPipeline::echoTokens(figures.parakeetText);
    figures.whisperWords = int(whisperTokens.size());
    figures.parakeetWords = int(parakeetTokens.size());
    figures.agreement = agreement(whisperTokens, parakeetTokens);

    ProbeReport report = ProbeReport::finding(SpeechProbes::engineBenchText(name, figures));
    for (const QString& line : failures) report.text += u'\n' + line;
    report.measured = failures.isEmpty();
    return report;
}

ProbeReport PipelineProbes::hallucinationProbe(const QString& audio, const std::optional<QString>& given) {
    const QString tag = QStringLiteral("HALLU-PROBE");
    const QString name = ProbeText::recordingName(audio);
    const QString language = given.value_or(QStringLiteral("en"));
    // Refused before any model is loaded or any request is sent.
    if (!ParakeetASR::serves(language))
        return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": parakeet does not serve language ") + language);
    const std::shared_ptr<CallRecognisers> engines = SpeechProbes::whisperForRun(tag, name);
    if (!engines) return ProbeReport::failure(SpeechProbes::whisperUnavailableText(tag, name));
    if (!engines->parakeetReady())
        return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": parakeet models unavailable"));

    constexpr double speechFloor = 0.04, pad = 0.15;  // the verdicts' speech test
    ProbeReport report = ProbeReport::finding(
        ProbeText::format("%s %s lang=%s speech-floor=%gs pad=%gs", qUtf8Printable(tag), qUtf8Printable(name),
                          qUtf8Printable(language), speechFloor, pad));
    for (const auto& [label, channel] : {std::pair{QStringLiteral("mic"), 0}, std::pair{QStringLiteral("sys"), 1}}) {
        const std::optional<std::vector<float>> loaded = SpeechProbes::channelOrLine(report, audio, label, channel);
        if (!loaded) continue;
        const std::vector<float>& samples = *loaded;
        if (!CallPipeline::channelAlive(samples)) {
            report.text += QStringLiteral("\n  ") + label + QStringLiteral(": dead channel, skipped");
            continue;
        }
        const std::vector<float> levels = SpeechGate::frameLevels(samples);
        const float enter = SpeechGate::thresholds(levels).enter;
        QStringList failures;

        WhisperRecognizer::DecodingOptions options = CallPipeline::channelOptions(language);
        options.wordTimestamps = true;
        std::vector<RecognisedSegment> segments;
        auto start = std::chrono::steady_clock::now();
        try {
            for (const WhisperRecognizer::Result& result :
                 engines->whisper(samples.size(), VoiceFeatures::reader(samples), options, {}))
                segments.insert(segments.end(), result.segments.begin(), result.segments.end());
        } catch (...) {
            segments.clear();
            failures << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), label,
                                            SpeechProbes::errorText(std::current_exception()));
        }
        const double whisperSeconds = SpeechProbes::secondsSince(start);
        const std::vector<ProbeWord> whisperWords = probeWords(segments);

        std::vector<ProbeWord> parakeetWords;
        start = std::chrono::steady_clock::now();
        try {
            parakeetWords = parakeetProbeWords(engines->parakeet(samples.size(), VoiceFeatures::reader(samples), {}));
        } catch (...) {
            failures << ProbeText::failedOn(tag, name, QStringLiteral("parakeet"), label,
                                            SpeechProbes::errorText(std::current_exception()));
        }
        const double parakeetSeconds = SpeechProbes::secondsSince(start);

        const QStringList whisperNorms = norms(whisperWords);
        const QStringList parakeetNorms = norms(parakeetWords);
        report.text += u'\n' + ProbeText::format("  %s: whisper %d words (%.0fs) | parakeet %d words (%.0fs) | agreement=%.3f",
                                                 qUtf8Printable(label), int(whisperWords.size()), whisperSeconds,
                                                 int(parakeetWords.size()), parakeetSeconds,
                                                 agreement(whisperNorms, parakeetNorms));
        // With one engine silent through a failure, every word of the other
        // would read as unmatched: no verdicts for this channel.
        if (!failures.isEmpty()) {
            report.text += u'\n' + failures.join(u'\n');
            report.measured = false;
            continue;
        }
        const Matched matched = lcsMatched(whisperNorms, parakeetNorms);
        report.text += u'\n' + verdictLine(label, QStringLiteral("parakeet"), parakeetWords, matched.b, levels, enter);
        report.text += u'\n' + verdictLine(label, QStringLiteral("whisper"), whisperWords, matched.a, levels, enter);
    }
    return report;
}
