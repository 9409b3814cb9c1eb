#include "OnboardingSpeech.h"

#include "ASREngineChoice.h"
#include "AIEngineError.h"
#include "CallPipeline.h"
#include "DictationTranscriber.h"
#include "Log.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "SpeechModelFetch.h"
#include "SpeechModelName.h"
#include "SpeechServerError.h"
#include "TranscriptionTimeout.h"

namespace {

void keepInTheLog(const QString& model, const std::exception& error) {
    Log::line(QStringLiteral("first-run window: dictation's speech model %1 did not start: %2")
                  .arg(model, QString::fromUtf8(error.what())));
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
    // One second of silence loads the dictation's recogniser, its server
    // started with the model, or reaches the cloud service when it is chosen.
    // The owner reads what failed by the model's name; the log keeps the rest.
    services.prepareModel = [settings, env] {
        const QString name = SpeechModelName::of(DictationTranscriber::modelTag(settings, env));
        try {
            const std::vector<float> silence(16000, 0.0f);
            DictationTranscriber::shared().transcribe(silence, ASREngineChoice::dictation(env, settings));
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
            throw QuilloryError(QStringLiteral("Dictation's speech model %1 could not be started: %2.")
                                    .arg(name, error.kind() == AIEngineError::Kind::NotConfigured
                                                   ? QStringLiteral("its speech server did not start or did not answer; its "
                                                                    "log is in %1")
                                                         .arg(QuilloryConfig::dir())
                                                   : QStringLiteral("its speech server gave an answer that could not be used")));
        }
    };
    services.modelLoaded = [] { return DictationTranscriber::shared().loadedTagMirror().has_value(); };
}

}  // namespace OnboardingSpeech
