#include "DictationRedecode.h"

#include "AIEngineError.h"
#include "CaptureJournal.h"
#include "CleanupGuard.h"
#include "DictationPrepass.h"
#include "DictationTranscriber.h"
#include "SpeechServerConfig.h"
#include "WhisperRecognizer.h"
#include "Log.h"
#include "PrepassDocument.h"
#include "SpeechText.h"
#include "TranscriptionTimeout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

namespace DictationRedecode {

namespace {

constexpr double redecodeDefaultSeconds = 30;
constexpr double redecodeMaxSeconds = 3600;

bool redecodeIsLetter(char32_t scalar) { return QChar::isLetter(scalar); }

}  // namespace

bool needed(const QString& raw) { return DictationCleanup::carriesNonLatinScript(raw); }

QString latinRemainder(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t scalar : text.toUcs4()) {
        const QString one = QString::fromUcs4(&scalar, 1);
        if (redecodeIsLetter(scalar) && DictationCleanup::carriesNonLatinScript(one)) continue;
        kept += one;
    }
    return kept.trimmed();
}

QString language(const QString& raw, const Settings& defaults, const QLocale& locale) {
    if (const auto chosen = defaults.nonEmptyString(QStringLiteral("dictationLanguage"))) return *chosen;
    const QString remainder = latinRemainder(raw);
    const auto ucs4 = remainder.toUcs4();
    if (std::any_of(ucs4.cbegin(), ucs4.cend(), redecodeIsLetter))
        return DictationPrepass::looksPolish(DictationPrepass::Document(remainder)) ? QStringLiteral("pl")
                                                                                   : QStringLiteral("en");
    return locale.language() == QLocale::Polish ? QStringLiteral("pl") : QStringLiteral("en");
}

double timeout(const Env& env) {
    const auto text = env.value(QStringLiteral("QUILLORY_REDECODE_TIMEOUT"));
    if (!text) return redecodeDefaultSeconds;
    bool ok = false;
    const double seconds = text->toDouble(&ok);
    // "inf" and "nan" parse, but no clock can hold them.
    if (!ok || !std::isfinite(seconds) || seconds <= 0) return redecodeDefaultSeconds;
    return std::min(seconds, redecodeMaxSeconds);
}

QString modelCacheDir() { return SpeechServerConfig::modelCacheDir(); }

std::optional<QString> availableLocalModel(const std::optional<QString>& cacheDir, const Env& env) {
    if (const auto chosen = env.value(QStringLiteral("QUILLORY_REDECODE_MODEL"))) return *chosen;
    const QDir folder(cacheDir.value_or(modelCacheDir()));
    static const QStringList preferred{QStringLiteral("large-v3-v20240930_626MB"), QStringLiteral("large-v3_947MB"),
                                       QStringLiteral("small"), QStringLiteral("base")};
    for (const QString& model : preferred) {
        if (QFileInfo(folder.filePath(QStringLiteral("openai_whisper-") + model)).isDir()) return model;
    }
    return std::nullopt;
}

QJsonObject row(const Result& result) {
    return QJsonObject{{QStringLiteral("reason"), QStringLiteral("non-latin")},
                       {QStringLiteral("engine"), result.engine},
                       {QStringLiteral("language"), result.language},
                       {QStringLiteral("ms"), result.ms},
                       {QStringLiteral("replaced"), result.replaced},
                       {QStringLiteral("chars_before"), result.charsBefore},
                       {QStringLiteral("chars_after"), result.charsAfter}};
}

void journal(const Result& result, const std::optional<QString>& journalPath) {
    CaptureJournal::append(QStringLiteral("dictation-redecode"), row(result), journalPath);
}

Engine::Engine(ForcedLoad load) : m_state(std::make_shared<State>()) { m_state->load = std::move(load); }

Engine& Engine::shared() {
    static Engine engine{[](const QString& model) -> ForcedDecode {
        const std::shared_ptr<WhisperRecognizer> recogniser = WhisperRecognizer::load(model);
        return [recogniser](std::span<const float> samples, const QString& language, std::stop_token stop) {
            WhisperRecognizer::DecodingOptions options;
            options.language = language;
            return DictationTranscriber::joinedText(recogniser->transcribe(samples, options, stop));
        };
    }};
    return engine;
}

QString Engine::transcribe(std::span<const float> samples, const QString& model, const QString& language,
                           std::stop_token stop) {
    const std::shared_ptr<State> state = m_state;
    std::unique_lock lock(state->mutex);
    if (!state->free.wait(lock, stop, [&state] { return !state->busy; })) throw TranscriptionCancelled();
    state->busy = true;
    struct Release {
        std::shared_ptr<State> state;
        ~Release() {
            {
                std::lock_guard guard(state->mutex);
                state->busy = false;
            }
            state->free.notify_one();
        }
    } release{state};
    std::optional<ForcedDecode> pipe = state->pipe && state->loadedTag == model ? state->pipe : std::nullopt;
    lock.unlock();

    if (!pipe) {
        if (!state->load) throw AIEngineError::notConfigured(QStringLiteral("the Whisper recogniser failed to load"));
        ForcedDecode loaded = state->load(model);
        lock.lock();
        state->pipe = loaded;
        state->loadedTag = model;
        lock.unlock();
        pipe = std::move(loaded);
    }
    return (*pipe)(samples, language, stop).trimmed();
}

Result apply(const QString& raw, std::span<const float> samples, ASREngineChoice::Value asr, const Context& context) {
    QElapsedTimer clock;
    clock.start();
    Result result;
    result.text = raw;
    result.language = language(raw, context.defaults, context.locale);
    const double limit = timeout(context.env);
    // The work may outlive this call when the limit passes, so it owns what it uses.
    auto runLimited = [&](std::function<QString(std::stop_token)> work) {
        if (context.limited) return context.limited(limit, work);
        return withTranscriptionTimeout<QString>(limit, std::move(work)).result();
    };
    const auto owned = std::make_shared<const std::vector<float>>(samples.begin(), samples.end());

    std::optional<QString> decoded;
    if (asr == ASREngineChoice::Scribe) {
        result.engine = QStringLiteral("scribe");
        ScribeTranscriber client = context.scribe;
        client.timeout = std::min(client.timeout, limit);
        const QString model = ScribeTranscriber::model(context.env);
        const QString provider = QStringLiteral("elevenlabs");
        const double seconds = static_cast<double>(samples.size()) / 16000.0;
        try {
            const qint64 began = clock.elapsed();
            decoded = runLimited([client, owned, language = result.language](std::stop_token stop) {
                return client.transcribe(*owned, false, language, HttpSession::shared(), stop).text;
            });
            // Metered as a dictation's own cloud call is.
            if (decoded->trimmed().isEmpty()) {
                CloudMeter::error(CloudStage::dictationASR, provider, model, 0, QStringLiteral("empty transcript"),
                                  context.meterJournal);
            } else {
                CloudMeter::call({CloudStage::dictationASR, provider, model, clock.elapsed() - began, std::nullopt,
                                  std::nullopt, seconds, CloudMeter::usdForAudio(seconds, CloudMeter::speechUsdPerHour),
                                  {}},
                                 context.meterJournal);
            }
        } catch (const ScribeError& error) {
            CloudMeter::error(CloudStage::dictationASR, provider, model, error.status(), error.journalMessage().left(200),
                              context.meterJournal);
        } catch (const std::exception& error) {
            CloudMeter::error(CloudStage::dictationASR, provider, model, 0,
                              QString::fromUtf8(error.what()).left(200), context.meterJournal);
        }
    } else if (const auto model = availableLocalModel(context.cacheDir, context.env)) {
        result.engine = QStringLiteral("whisper");
        Engine& engine = context.engine ? *context.engine : Engine::shared();
        try {
            decoded = runLimited([&engine, owned, model = *model, language = result.language](std::stop_token stop) {
                return engine.transcribe(*owned, model, language, stop);
            });
        } catch (const std::exception&) {
        }
    } else {
        result.engine = QStringLiteral("none");
        Log::line(QStringLiteral("dictation came back in a non-Latin script and no re-decoder is available on this "
                                 "machine; keeping the raw transcript"));
    }

    if (decoded) {
        const QString trimmed = decoded->trimmed();
        if (!trimmed.isEmpty() && !DictationCleanup::carriesNonLatinScript(trimmed)) {
            result.text = trimmed;
            result.replaced = true;
        }
    }
    result.ms = clock.elapsed();
    result.charsBefore = SpeechText::characterCount(raw);
    result.charsAfter = SpeechText::characterCount(result.text);
    if (result.replaced)
        Log::line(QStringLiteral("dictation re-decoded as %1 by %2 (%3 chars, %4ms)")
                      .arg(result.language, result.engine)
                      .arg(result.charsAfter)
                      .arg(result.ms));
    journal(result, context.journalPath);
    return result;
}

}  // namespace DictationRedecode
