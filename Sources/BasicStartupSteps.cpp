#include "BasicStartupSteps.h"

#include "AsrPreload.h"
#include "DictationTranscriber.h"
#include "CleanupEngine.h"
#include "CleanupServer.h"
#include "Env.h"
#include "Log.h"
#include "SpeechServers.h"
#include "LaunchMode.h"
#include "OllamaBootstrap.h"
#include "OllamaRuntime.h"
#include "QuilloryPaths.h"
#include "Updater.h"

#include <QCoreApplication>

void BasicStartupSteps::startUpdater() { m_updater.start(); }

void BasicStartupSteps::preloadSpeechModels() {
    AsrPreload::start([] { return DictationTranscriber::modelTag(Settings::standard(), Env::process()); },
                      [](const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk) {
                          std::vector<std::pair<AsrWarmUpLane, qint64>> loaded;
                          for (const auto& entry : DictationTranscriber::shared().preloadParakeetLanes(tag, isOnDisk))
                              loaded.push_back({entry.lane, entry.ms});
                          return loaded;
                      });
}

void BasicStartupSteps::stopSpeechServers() { SpeechServers::shared().stopAll(); }

BasicStartupSteps::~BasicStartupSteps() = default;

void BasicStartupSteps::startOllama() { OllamaRuntime::shared().start(); }

void BasicStartupSteps::provisionModelsWhenOllamaAnswers() {
    if (LaunchMode::isTestRun()) return;
    // The wait polls on a thread of its own; the models are asked for on the
    // GUI thread once the server answers, never when it does not.
    m_provision = std::jthread([](std::stop_token stop) {
        if (!OllamaRuntime::waitForVersion(90, 0, stop)) return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { OllamaBootstrap::ensureModels(); },
                                  Qt::QueuedConnection);
    });
}

void BasicStartupSteps::stopOllama() {
    m_provision.request_stop();
    OllamaRuntime::shared().stop();
}

bool BasicStartupSteps::cleanupEngineIsLlama() {
    return CleanupEngine::current(Env::process(), Settings::standard()) == CleanupEngine::Llama;
}
void BasicStartupSteps::ensureCleanupServer() { CleanupServer::shared().ensureRunning(); }
void BasicStartupSteps::stopCleanupServer() { CleanupServer::shared().stop(); }

void BasicStartupSteps::carryVoiceGalleryForward() {
    m_galleryRefresh.start({QuilloryPaths::root(), QuilloryPaths::rawTranscriptDir(), QuilloryPaths::voiceGalleryURL(),
                            std::nullopt});
}

void BasicStartupSteps::stopVoiceGalleryCarry() { m_galleryRefresh.stop(); }
