#include "DictationTranscriber.h"

#include "AIEngineError.h"
#include "Log.h"
#include "ParakeetRecognizer.h"
#include "SpeechText.h"
#include "TranscriptionTimeout.h"

#include <QElapsedTimer>

#include <exception>

DictationTranscriber::DictationTranscriber(Engines engines) : m_engines(std::move(engines)) {}

QString DictationTranscriber::modelTag(const Settings& defaults, const Env& environment) {
    if (const auto fromEnv = environment.value(QStringLiteral("QUILLORY_DICTATION_MODEL"))) return *fromEnv;
    if (const auto stored = defaults.nonEmptyString(QStringLiteral("dictationModel"))) return *stored;
    return AsrLanes::v3Tag;
}

DictationEngine DictationTranscriber::engine(const QString& tag) {
    return parakeetTags.contains(tag) ? DictationEngine::parakeet : DictationEngine::whisper;
}

bool DictationTranscriber::gated(const QString& tag) { return tag == AsrLanes::gatedTag; }

double DictationTranscriber::timeLimitSeconds(const QString& tag) const {
    std::lock_guard lock(m_lock);
    const bool known = m_loadedTag == tag && (!gated(tag) || m_v2Loaded);
    return known ? knownModelLimitSeconds : coldModelLimitSeconds;
}

std::optional<QString> DictationTranscriber::loadedTagMirror() const {
    std::lock_guard lock(m_lock);
    return m_loadedTag;
}

bool DictationTranscriber::parakeetV2Loaded() const {
    std::lock_guard lock(m_lock);
    return m_v2Loaded;
}

DictationTranscriber::ScribeAttempt DictationTranscriber::attemptOnScribe(std::span<const float> samples,
                                                                          const ScribeTranscriber& client,
                                                                          const CloudMeter::Journal& journal,
                                                                          std::stop_token stop) {
    const QString model = ScribeTranscriber::model(Env::process());
    const QString provider = QStringLiteral("elevenlabs");
    QElapsedTimer clock;
    clock.start();
    QString message;
    int status = 0;
    std::exception_ptr failure;
    try {
        const QString text = client.transcribe(samples, false, std::nullopt, HttpSession::shared(), stop).text.trimmed();
        if (!text.isEmpty()) {
            const qint64 ms = clock.elapsed();
            const double seconds = static_cast<double>(samples.size()) / 16000.0;
            CloudMeter::call({CloudStage::dictationASR, provider, model, ms, std::nullopt, std::nullopt, seconds,
                              CloudMeter::usdForAudio(seconds, CloudMeter::speechUsdPerHour), {}},
                             journal);
            Log::line(QStringLiteral("dictation transcribed by scribe, model %1 (%2 chars, %3ms)")
                          .arg(model)
                          .arg(SpeechText::characterCount(text))
                          .arg(ms));
            return {text, nullptr};
        }
        CloudMeter::error(CloudStage::dictationASR, provider, model, 0, QStringLiteral("empty transcript"), journal);
        return {QString(), nullptr};
    } catch (const ScribeError& error) {
        status = error.status();
        message = error.journalMessage();
        failure = std::current_exception();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
        failure = std::current_exception();
    }
    CloudMeter::error(CloudStage::dictationASR, provider, model, status, message.left(200), journal);
    Log::line(QStringLiteral("scribe dictation failed, falling back to the local engine: ") + message);
    return {std::nullopt, failure};
}

DictationTranscriber::ScribeAttempt DictationTranscriber::attemptOnScribe(std::span<const float> samples,
                                                                          std::stop_token stop) const {
    return attemptOnScribe(samples, m_engines.scribe, m_engines.journal, stop);
}

std::optional<QString> DictationTranscriber::transcribeOnScribe(std::span<const float> samples,
                                                                const ScribeTranscriber& client,
                                                                const CloudMeter::Journal& journal,
                                                                std::stop_token stop) {
    ScribeAttempt attempt = attemptOnScribe(samples, client, journal, stop);
    if (!attempt.text || attempt.text->isEmpty()) return std::nullopt;
    return attempt.text;
}

std::optional<QString> DictationTranscriber::transcribeOnScribe(std::span<const float> samples,
                                                                std::stop_token stop) const {
    return transcribeOnScribe(samples, m_engines.scribe, m_engines.journal, stop);
}

DictationTranscriber::ParakeetLanes DictationTranscriber::makeParakeetLanes() const {
    auto laneFor = [load = m_engines.loadParakeet](AsrWarmUpLane lane) {
        return std::make_shared<AsrDecodeLane>([load, lane] {
            if (!load) throw AIEngineError::notConfigured(QStringLiteral("no Parakeet recogniser is available"));
            return load(lane);
        });
    };
    return {laneFor(AsrWarmUpLane::v3), laneFor(AsrWarmUpLane::v2)};
}

DictationTranscriber::ParakeetLanes DictationTranscriber::lanesMakingThem() {
    std::lock_guard lock(m_lock);
    if (!m_parakeetLanes) m_parakeetLanes = makeParakeetLanes();
    return *m_parakeetLanes;
}

AsrGate::Identify DictationTranscriber::gateIdentifier() {
    std::call_once(m_identifierOnce, [this] {
        if (m_engines.makeIdentifier) m_identifier = m_engines.makeIdentifier();
    });
    return m_identifier;
}

DictationTranscription DictationTranscriber::transcribeParakeet(std::span<const float> samples, bool isGated,
                                                                std::stop_token stop) {
    const ParakeetLanes lanes = lanesMakingThem();
    if (!isGated) return {lanes.v3->run(samples, stop), rawValue(DictationEngine::parakeet), std::nullopt};
    const AsrGate gate{lanes.v3, lanes.v2, gateIdentifier()};
    const AsrGate::Outcome outcome = gate.run(samples, stop);
    if (lanes.v2->isLoaded()) {
        std::lock_guard lock(m_lock);
        m_v2Loaded = true;
    }
    return {outcome.text, rawValue(DictationEngine::parakeet), rawValue(outcome.decision)};
}

QString DictationTranscriber::transcribeWhisper(const QString& tag, std::span<const float> samples,
                                                std::stop_token stop) {
    std::shared_ptr<AsrDecodeLane> whisper;
    {
        std::lock_guard lock(m_lock);
        if (!m_whisper || m_whisperTag != tag) {
            m_whisper = std::make_shared<AsrDecodeLane>([load = m_engines.loadWhisper, tag] {
                if (!load) throw AIEngineError::notConfigured(QStringLiteral("the Whisper recogniser failed to load"));
                return load(tag);
            });
            m_whisperTag = tag;
        }
        whisper = m_whisper;
    }
    return whisper->run(samples, stop).trimmed();
}

DictationTranscription DictationTranscriber::transcribeReportingEngine(std::span<const float> samples,
                                                                       const QString& tag,
                                                                       ASREngineChoice::Value asr,
                                                                       std::stop_token stop) {
    if (asr == ASREngineChoice::Scribe) {
        if (const auto text = transcribeOnScribe(samples, stop); text && !text->isEmpty())
            return {*text, QStringLiteral("scribe"), std::nullopt};
    }
    {
        std::lock_guard lock(m_lock);
        if (m_loadedTag != tag) {
            m_whisper.reset();
            if (engine(tag) != DictationEngine::parakeet) {
                m_parakeetLanes.reset();
                m_v2Loaded = false;
            }
            m_loadedTag.reset();
        }
    }
    DictationTranscription result = engine(tag) == DictationEngine::parakeet
                                        ? transcribeParakeet(samples, gated(tag), stop)
                                        : DictationTranscription{transcribeWhisper(tag, samples, stop),
                                                                 rawValue(DictationEngine::whisper), std::nullopt};
    {
        std::lock_guard lock(m_lock);
        m_loadedTag = tag;
    }
    Log::line(QStringLiteral("dictation transcribed by %1 engine, model %2 (%3 chars, gate %4)")
                  .arg(result.engine, tag)
                  .arg(SpeechText::characterCount(result.text))
                  .arg(result.gate.value_or(QStringLiteral("none"))));
    return result;
}

DictationTranscription DictationTranscriber::transcribeReportingEngine(std::span<const float> samples,
                                                                       ASREngineChoice::Value asr) {
    const QString tag = modelTag(Settings::standard(), Env::process());
    const double limit = timeLimitSeconds(tag);
    // The work may outlive this call when the limit passes, so it owns its samples.
    auto owned = std::make_shared<const std::vector<float>>(samples.begin(), samples.end());
    return withTranscriptionTimeout<DictationTranscription>(limit, [this, owned, tag, asr](std::stop_token stop) {
               return transcribeReportingEngine(*owned, tag, asr, stop);
           })
        .result();
}

QString DictationTranscriber::transcribe(std::span<const float> samples, ASREngineChoice::Value asr) {
    return transcribeReportingEngine(samples, asr).text;
}

QString DictationTranscriber::transcribe(std::span<const float> samples, const QString& tag,
                                         ASREngineChoice::Value asr, std::stop_token stop) {
    return transcribeReportingEngine(samples, tag, asr, stop).text;
}

std::vector<DictationTranscriber::PreloadedLane> DictationTranscriber::preloadParakeetLanes(
    const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk) {
    const std::vector<AsrWarmUpLane> wanted = AsrLanes::onDisk(tag, isOnDisk);
    if (wanted.empty()) return {};
    const ParakeetLanes lanes = lanesMakingThem();
    std::vector<PreloadedLane> loaded;
    for (const AsrWarmUpLane lane : wanted) {
        const std::shared_ptr<AsrDecodeLane>& object = lane == AsrWarmUpLane::v3 ? lanes.v3 : lanes.v2;
        if (object->isLoaded()) continue;
        QElapsedTimer clock;
        clock.start();
        object->preload();
        if (!object->isLoaded()) continue;
        loaded.push_back({lane, clock.elapsed()});
        if (lane == AsrWarmUpLane::v2) {
            std::lock_guard lock(m_lock);
            m_v2Loaded = true;
        }
    }
    return loaded;
}

std::vector<std::shared_ptr<AsrDecodeLane>> DictationTranscriber::loadedLanesToWarm(const QString& tag) const {
    std::lock_guard lock(m_lock);
    std::vector<std::shared_ptr<AsrDecodeLane>> lanes;
    if (!m_parakeetLanes) return lanes;
    for (const AsrWarmUpLane lane : AsrLanes::forTag(tag)) {
        const auto& object = lane == AsrWarmUpLane::v3 ? m_parakeetLanes->v3 : m_parakeetLanes->v2;
        if (object->isLoaded()) lanes.push_back(object);
    }
    return lanes;
}

DictationTranscriber::Engines DictationTranscriber::defaultEngines() {
    Engines engines;
    engines.loadParakeet = [](AsrWarmUpLane lane) -> Decode {
        const auto version = lane == AsrWarmUpLane::v3 ? ParakeetRecognizer::Version::v3 : ParakeetRecognizer::Version::v2;
        const std::shared_ptr<ParakeetRecognizer> recogniser = ParakeetRecognizer::load(version);
        return [recogniser](std::span<const float> samples, std::stop_token stop) {
            return recogniser->transcribe(samples, stop).text.trimmed();
        };
    };
    engines.loadWhisper = [](const QString& tag) -> Decode {
        const std::shared_ptr<WhisperRecognizer> recogniser = WhisperRecognizer::load(tag);
        return [recogniser](std::span<const float> samples, std::stop_token stop) {
            return joinedText(recogniser->transcribe(samples, WhisperRecognizer::DecodingOptions(), stop));
        };
    };
    return engines;
}

QString DictationTranscriber::joinedText(const std::vector<WhisperRecognizer::Result>& results) {
    QStringList texts;
    for (const WhisperRecognizer::Result& result : results) texts.append(result.text);
    return texts.join(QLatin1Char(' ')).trimmed();
}

DictationTranscriber& DictationTranscriber::shared() {
    // Never destroyed: a dictation stopped by its limit may still be finishing at exit.
    static DictationTranscriber* transcriber = new DictationTranscriber(defaultEngines());
    return *transcriber;
}
