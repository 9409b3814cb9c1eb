#include "UnwiredServices.h"

#include "Log.h"
#include "Updater.h"

#include <unistd.h>

namespace {
void logUnavailable(const char* what) { Log::line(QStringLiteral("%1 is not available in this build").arg(QLatin1String(what))); }
}  // namespace

void IdleCapture::toggleManual() { logUnavailable("call recording"); }
void IdleCapture::setAutoRecord(bool) { logUnavailable("call recording"); }
void IdleDictation::setCleanupEnabled(bool) { logUnavailable("dictation"); }
void IdleDictation::armHotkey(bool) { logUnavailable("dictation"); }


void BasicStartupSteps::startUpdater() { m_updater.start(); }

int BasicLocalModels::physicalGB() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return int((quint64(pages) * quint64(pageSize)) >> 30);
}
