#include "ShadowCompare.h"

#include "AnalysisPrompt.h"
#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "Log.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

std::mutex& shadowEnginesMutex() {
    static std::mutex mutex;
    return mutex;
}

ShadowCompare::DictationEngines& shadowEnginesSlot() {
    static ShadowCompare::DictationEngines engines;
    return engines;
}

std::atomic<bool>& shadowStartsFlag() {
    static std::atomic<bool> starts{true};
    return starts;
}

// Never destroyed: a run still going at exit is lost, it does not hold up the exit.
QThreadPool& shadowPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setThreadPriority(QThread::LowestPriority);
        made->setObjectName(QStringLiteral("shadow-compare"));
        return made;
    }();
    return *pool;
}

QString shadowErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

qint64 shadowElapsedMs(const QElapsedTimer& timer) { return timer.elapsed(); }

}  // namespace

namespace ShadowCompare {

bool isEnabled(const Settings& defaults) { return defaults.boolean(QStringLiteral("shadowCompare"), false); }

bool codexShadowEnabled(const Settings& defaults) { return defaults.boolean(QStringLiteral("codexShadow"), false); }

QString bareStem(const QString& stem) {
    QString name = stem.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    return name;
}

QString dictationShadowDir() { return QuilloryPaths::rawTranscriptDir() + QStringLiteral("/Dictations"); }

QString sidecarURL(CloudStage stage, const QString& stem, const QString& engine) {
    const QString folder = stage == CloudStage::dictationASR ? dictationShadowDir() : QuilloryPaths::rawTranscriptDir();
    return folder + QLatin1Char('/') + bareStem(stem) + QStringLiteral(".shadow-") + engine + QStringLiteral(".md");
}

QString writeSidecar(const QString& text, CloudStage stage, const QString& stem, const QString& engine) {
    const QString path = sidecarURL(stage, stem, engine);
    AtomicFile::writeText(path, text, AtomicFile::Folder::Create);
    return path;
}

int wordCount(const QString& text) { return CallPipeline::words(text); }

QJsonObject row(CloudStage stage, const QString& live, const QString& shadow, const QString& stem, qint64 msLive,
                qint64 msShadow, int wordsLive, int wordsShadow, std::optional<double> usd) {
    QJsonObject fields{{QStringLiteral("stage"), rawValue(stage)},
                       {QStringLiteral("live"), live},
                       {QStringLiteral("shadow"), shadow},
                       {QStringLiteral("stem"), bareStem(stem)},
                       {QStringLiteral("msLive"), msLive},
                       {QStringLiteral("msShadow"), msShadow},
                       {QStringLiteral("wordsLive"), wordsLive},
                       {QStringLiteral("wordsShadow"), wordsShadow}};
    if (usd) {
        // Half away from zero at the sixth place.
        fields.insert(QStringLiteral("usd"), std::round(*usd * 1e6) / 1e6);
    }
    return fields;
}

void journalError(CloudStage stage, const QString& stem, const QString& engine, const QString& message,
                  const CloudMeter::Journal& journal) {
    journal(QStringLiteral("shadow-error"), QJsonObject{{QStringLiteral("stage"), rawValue(stage)},
                                                        {QStringLiteral("stem"), bareStem(stem)},
                                                        {QStringLiteral("engine"), engine},
                                                        {QStringLiteral("message"), AnalysisPrompt::firstCharacters(message, 200)}});
}

void setDictationEngines(DictationEngines engines) {
    std::lock_guard<std::mutex> lock(shadowEnginesMutex());
    shadowEnginesSlot() = std::move(engines);
}

void setStartsShadows(bool starts) { shadowStartsFlag().store(starts); }

bool startsShadows() { return shadowStartsFlag().load(); }

bool waitForShadows(int msecs) { return shadowPool().waitForDone(msecs); }

void dictation(std::vector<float> samples, const QString& stem, const QString& liveEngine, const QString& liveText,
               qint64 msLive, bool enabled) {
    if (!enabled || samples.empty() || !startsShadows()) return;
    shadowPool().start([samples = std::move(samples), stem, liveEngine, liveText, msLive] {
        runDictation(samples, stem, liveEngine, liveText, msLive);
    });
}

std::optional<QString> runDictation(std::span<const float> samples, const QString& stem, const QString& liveEngine,
                                    const QString& liveText, qint64 msLive) {
    QElapsedTimer clock;
    clock.start();
    const CloudMeter::Journal journal = CloudMeter::defaultJournal();
    const QString stemName = bareStem(stem);
    DictationEngines engines;
    {
        std::lock_guard<std::mutex> lock(shadowEnginesMutex());
        engines = shadowEnginesSlot();
    }
    const bool liveIsCloud = ASREngineChoice::parse(liveEngine) == ASREngineChoice::Scribe;

    QString engine;
    std::optional<QString> text;
    std::optional<double> usd;
    if (liveIsCloud) {
        try {
            if (!engines.local) throw std::runtime_error("no local dictation engine");
            auto [recognised, reported] = engines.local(samples);
            text = recognised;
            engine = reported;
        } catch (...) {
            text.reset();
        }
        if (engine.isEmpty()) engine = engines.localName ? engines.localName() : QStringLiteral("parakeet");
    } else {
        engine = QStringLiteral("scribe");
        try {
            if (engines.scribe) text = engines.scribe(samples);
        } catch (...) {
            text.reset();
        }
        usd = CloudMeter::usdForAudio(double(samples.size()) / 16000.0, CloudMeter::speechUsdPerHour);
    }
    if (!text || text->isEmpty()) {
        const QString message = QStringLiteral("the shadow engine returned nothing");
        journalError(CloudStage::dictationASR, stem, engine, message, journal);
        return message;
    }
    const qint64 msShadow = shadowElapsedMs(clock);
    try {
        writeSidecar(*text, CloudStage::dictationASR, stem, engine);
    } catch (...) {
        const QString message = shadowErrorText(std::current_exception());
        journalError(CloudStage::dictationASR, stem, engine, message, journal);
        return message;
    }
    const int wordsLive = wordCount(liveText);
    const int wordsShadow = wordCount(*text);
    journal(QStringLiteral("shadow"), row(CloudStage::dictationASR, liveEngine, engine, stem, msLive, msShadow,
                                          wordsLive, wordsShadow, usd));
    Log::line(QStringLiteral("shadow dictation by %1 for %2 (%3 words shadow, %4 live)")
                  .arg(engine, stemName)
                  .arg(wordsShadow)
                  .arg(wordsLive));
    return std::nullopt;
}

CallTranscribe pipelineTranscribe() {
    return [](const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value engine) {
        CallPipeline& pipeline = CallPipeline::shared();
        return pipeline.run([&pipeline, audioPath, forceLanguage, engine] {
                           return pipeline.transcribe(audioPath, forceLanguage, engine);
                       })
            .result();
    };
}

ASREngineChoice::Value liveEngine(CallPipeline::Attribution attribution) {
    return attribution == CallPipeline::Attribution::cloud ? ASREngineChoice::Scribe : ASREngineChoice::Local;
}

void callASR(const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value live,
             const std::vector<CallPipeline::Turn>& liveTurns, qint64 msLive, bool enabled,
             CallTranscribe transcribe) {
    if (!enabled || !startsShadows()) return;
    shadowPool().start([audioPath, forceLanguage, live, liveTurns, msLive, transcribe = std::move(transcribe)] {
        runCallASR(audioPath, forceLanguage, live, liveTurns, msLive, transcribe);
    });
}

void runCallASR(const QString& audioPath, const std::optional<QString>& forceLanguage, ASREngineChoice::Value live,
                const std::vector<CallPipeline::Turn>& liveTurns, qint64 msLive, const CallTranscribe& transcribe) {
    const ASREngineChoice::Value shadow = live == ASREngineChoice::Local ? ASREngineChoice::Scribe : ASREngineChoice::Local;
    const QString shadowName = ASREngineChoice::rawValue(shadow);
    const QString stem = bareStem(audioPath);
    const CloudMeter::Journal journal = CloudMeter::defaultJournal();
    const int wordsLive = CallPipeline::wordCount(liveTurns);
    QElapsedTimer clock;
    clock.start();
    try {
        const CallPipeline::Transcription result = transcribe(audioPath, forceLanguage, shadow);
        // Without a key or after a failed upload the pipeline answers with
        // its local engines: that is no cloud result to compare.
        if (shadow == ASREngineChoice::Scribe && result.attribution != CallPipeline::Attribution::cloud) {
            journalError(CloudStage::callASR, stem, shadowName,
                         QStringLiteral("the cloud service did not transcribe the call; the pipeline fell back to its "
                                        "local engines (attribution %1)")
                             .arg(CallPipeline::rawValue(result.attribution)),
                         journal);
            return;
        }
        writeSidecar(CallPipeline::transcriptMarkdown(result.turns), CloudStage::callASR, stem, shadowName);
        const qint64 msShadow = shadowElapsedMs(clock);
        const int wordsShadow = CallPipeline::wordCount(result.turns);
        journal(QStringLiteral("shadow"), row(CloudStage::callASR, ASREngineChoice::rawValue(live), shadowName, stem,
                                              msLive, msShadow, wordsLive, wordsShadow));
        Log::line(QStringLiteral("shadow call transcript by %1 for %2 (%3 words shadow, %4 live)")
                      .arg(shadowName, stem)
                      .arg(wordsShadow)
                      .arg(wordsLive));
    } catch (...) {
        journalError(CloudStage::callASR, stem, shadowName, shadowErrorText(std::current_exception()), journal);
    }
}

void analysis(const QString& notePath, const QString& transcript, const QString& root, const QString& ownerName,
              double speechMinutes, AnalysisEngineChoice::Value live, const QString& liveText, qint64 msLive,
              bool shadowCompare, bool codexShadow, const Env& env) {
    if (transcript.isEmpty() || !startsShadows()) return;
    const std::optional<AnalysisShadowEngine> shadow = analysisShadow(live, shadowCompare, codexShadow);
    if (!shadow) return;
    const QString model = analysisShadowModel(*shadow, speechMinutes, env);
    shadowPool().start([=] {
        runAnalysis(notePath, transcript, root, ownerName, live, liveText, msLive, *shadow, model, env);
    });
}

void scheduleShadowAnalysis(const QString& notePath, const QString& transcript, const QString& root,
                            const QString& ownerName, double speechMinutes, qint64 msLive) {
    const Settings defaults = Settings::standard();
    const bool shadowCompare = isEnabled(defaults);
    const bool codexShadow = codexShadowEnabled(defaults);
    if (!shadowCompare && !codexShadow) return;
    const Env env = Env::process();
    const QString noteText = AtomicFile::readText(notePath).value_or(QString());
    analysis(notePath, transcript, root, ownerName, speechMinutes, AnalysisEngineChoice::current(env, defaults),
             summarySection(noteText), msLive, shadowCompare, codexShadow, env);
}

}  // namespace ShadowCompare
