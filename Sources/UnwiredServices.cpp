#include "UnwiredServices.h"

#include "Log.h"
#include "Updater.h"

namespace {
void logUnavailable(const char* what) { Log::line(QStringLiteral("%1 is not available in this build").arg(QLatin1String(what))); }
}  // namespace

void IdleCapture::toggleManual() { logUnavailable("call recording"); }
void IdleCapture::setAutoRecord(bool) { logUnavailable("call recording"); }
void IdleDictation::setCleanupEnabled(bool) { logUnavailable("dictation"); }
void IdleDictation::armHotkey(bool) { logUnavailable("dictation"); }


void BasicStartupSteps::startUpdater() { m_updater.start(); }
