#include "UnwiredServices.h"

#include "CleanupEngine.h"
#include "CleanupServer.h"
#include "Env.h"
#include "Log.h"
#include "Updater.h"

namespace {
void logUnavailable(const char* what) { Log::line(QStringLiteral("%1 is not available in this build").arg(QLatin1String(what))); }
}  // namespace

void IdleCapture::toggleManual() { logUnavailable("call recording"); }
void IdleCapture::setAutoRecord(bool) { logUnavailable("call recording"); }


void BasicStartupSteps::startUpdater() { m_updater.start(); }
bool BasicStartupSteps::cleanupEngineIsLlama() {
    return CleanupEngine::current(Env::process(), Settings::standard()) == CleanupEngine::Llama;
}
void BasicStartupSteps::ensureCleanupServer() { CleanupServer::shared().ensureRunning(); }
void BasicStartupSteps::stopCleanupServer() { CleanupServer::shared().stop(); }
