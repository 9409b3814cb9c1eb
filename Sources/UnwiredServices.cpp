#include "UnwiredServices.h"

#include "LaunchMode.h"
#include "Log.h"
#include "OllamaBootstrap.h"
#include "OllamaRuntime.h"

#include <QCoreApplication>
#include "Updater.h"

namespace {
void logUnavailable(const char* what) { Log::line(QStringLiteral("%1 is not available in this build").arg(QLatin1String(what))); }
}  // namespace

void IdleCapture::toggleManual() { logUnavailable("call recording"); }
void IdleCapture::setAutoRecord(bool) { logUnavailable("call recording"); }
void IdleDictation::setCleanupEnabled(bool) { logUnavailable("dictation"); }
void IdleDictation::armHotkey(bool) { logUnavailable("dictation"); }


void BasicStartupSteps::startUpdater() { m_updater.start(); }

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
