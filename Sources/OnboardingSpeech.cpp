#include "OnboardingSpeech.h"

#include "AIEngineError.h"
#include "ASREngineChoice.h"
#include "CallPipeline.h"
#include "DictationTranscriber.h"
#include "HTTPClientError.h"
#include "Log.h"
#include "ParakeetRecognizer.h"
#include "QuilloryError.h"
#include "ScribeError.h"
#include "ScribeTranscriber.h"
#include "ShownText.h"
#include "SpeechModelFetch.h"
#include "SpeechModelName.h"
#include "SpeechServerError.h"
#include "TranscriptionTimeout.h"
#include "WhisperRecognizer.h"

#include <QFileInfo>

namespace {

// The log of the speech server the dictation model runs on, when its server
// ever started and wrote one.
std::optional<QString> serverLog(const QString& tag, const Settings& settings) {
    const QString log = DictationTranscriber::engine(tag) == DictationEngine::parakeet
                            ? ParakeetRecognizer::config(ParakeetRecognizer::Version::v3, settings).logPath()
                            : WhisperRecognizer::config(tag, settings).logPath();
    return QFileInfo::exists(log) ? std::optional<QString>(log) : std::nullopt;
}

void keepInTheLog(const QString& model, const std::exception& error) {
    Log::line(QStringLiteral("first-run window: dictation's speech model %1 did not start: %2")
                  .arg(model, QString::fromUtf8(error.what())));
}

// Why the cloud service gave dictation no text, as the owner reads it: no
// error names, and a connection's own words cleaned as outside text.
QString cloudFailure(const std::exception_ptr& failure) {
    const QString settings = QStringLiteral("Settings, AI & Privacy");
    try {
        std::rethrow_exception(failure);
    } catch (const ScribeError& error) {
        switch (error.kind()) {
        case ScribeError::Kind::noKey:
            return QStringLiteral("Nothing was sent to ElevenLabs: no ElevenLabs key is stored; add one in ") + settings;
        case ScribeError::Kind::http:
            if (error.status() == 401 || error.status() == 403)
                return QStringLiteral("ElevenLabs refused the key (HTTP status %1); check it in %2").arg(error.status()).arg(settings);
            return QStringLiteral("ElevenLabs answered with HTTP status %1").arg(error.status());
        case ScribeError::Kind::badResponse: return QStringLiteral("ElevenLabs sent an answer that could not be read");
        }
    } catch (const HTTPClientError& error) {
        return QStringLiteral("ElevenLabs could not be reached (%1)").arg(ShownText::sentence(error.detail(), 120));
    } catch (const std::exception& error) {
        return QStringLiteral("ElevenLabs could not be reached (%1)").arg(ShownText::sentence(QString::fromUtf8(error.what()), 120));
    } catch (...) {
    }
    return QStringLiteral("ElevenLabs could not be reached");
}

}  // namespace

namespace OnboardingSpeech {

SpeechSetup::Choice choice(const Settings& settings, const Env& env) {
    SpeechSetup::Choice choice;
    choice.dictationTag = DictationTranscriber::modelTag(settings, env);
    choice.dictationParakeet = DictationTranscriber::engine(choice.dictationTag) == DictationEngine::parakeet;
    choice.dictationCloud = ASREngineChoice::dictation(env, settings) == ASREngineChoice::Scribe;
    choice.dictationPinned = env.value(QStringLiteral("QUILLORY_DICTATION_MODEL")).has_value();
    choice.callTag = CallPipeline::asrModel(env);
    choice.callsCloud = ASREngineChoice::call(env, settings) == ASREngineChoice::Scribe;
    if (choice.dictationCloud || choice.callsCloud) {
        const std::optional<QString> key = ScribeTranscriber::storedKey();
        choice.cloudKey = key && !key->isEmpty();
    }
    return choice;
}

void fill(OnboardingWindow::Services& services) {
    const Settings settings = services.defaults;
    const Env env = services.env;
    services.checkSpeech = [settings, env] { return SpeechSetup::check(choice(settings, env), settings); };
    services.modelSize = [settings](const QString& tag) { return SpeechModelFetch::remoteSize(tag, settings); };
    services.fetchModel = [settings](const QString& tag, const std::function<void(qint64, qint64)>& progress) {
        SpeechModelFetch::fetch(tag, settings, [&progress](const DownloadProgress& p) { progress(p.completedBytes, p.totalBytes); });
    };
    // One second of silence to the cloud service, as a dictation sends it;
    // hearing nothing is an answer.
    services.checkCloud = []() -> std::optional<QString> {
        const std::vector<float> silence(16000, 0.0f);
        const DictationTranscriber::ScribeAttempt attempt = DictationTranscriber::shared().attemptOnScribe(silence);
        if (attempt.text) return std::nullopt;
        return cloudFailure(attempt.failure);
    };
    // One second of silence loads the dictation's recogniser on this
    // computer, its server started with the model: the one dictation uses, or
    // falls back to when the cloud service gives no text. The owner reads
    // what failed by the model's name; the log keeps the rest.
    services.prepareModel = [settings, env] {
        const QString tag = DictationTranscriber::modelTag(settings, env);
        const QString name = SpeechModelName::of(tag);
        try {
            const std::vector<float> silence(16000, 0.0f);
            DictationTranscriber::shared().transcribe(silence, ASREngineChoice::Local);
        } catch (const SpeechServerError& error) {
            keepInTheLog(name, error);
            throw QuilloryError(QStringLiteral("Dictation's speech model %1 could not be started: its speech server did not "
                                               "answer in time.")
                                    .arg(name));
        } catch (const TranscriptionTimeout&) {
            // The load goes on without us: the next try finds it further along.
            throw QuilloryError(QStringLiteral("Dictation's speech model %1 is still starting; try again in a moment.").arg(name));
        } catch (const AIEngineError& error) {
            keepInTheLog(name, error);
            // Its server's log where it wrote one; else what failed is in
            // Quillory's own log, written just now.
            const std::optional<QString> log = serverLog(tag, settings);
            const QString where = log ? QStringLiteral("its log is %1").arg(*log) : QStringLiteral("Quillory's log has the details");
            throw QuilloryError(QStringLiteral("Dictation's speech model %1 could not be started: %2.")
                                    .arg(name, error.kind() == AIEngineError::Kind::NotConfigured
                                                   ? QStringLiteral("its speech server did not start or did not answer; ") + where
                                                   : QStringLiteral("its speech server gave an answer that could not be used")));
        }
    };
    services.modelLoaded = [] { return DictationTranscriber::shared().loadedTagMirror().has_value(); };
}

}  // namespace OnboardingSpeech
