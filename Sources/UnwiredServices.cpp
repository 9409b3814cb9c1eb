#include "UnwiredServices.h"

#include "Log.h"
#include "QuilloryError.h"
#include "Updater.h"

namespace {
void logUnavailable(const char* what) { Log::line(QStringLiteral("%1 is not available in this build").arg(QLatin1String(what))); }
}  // namespace

void IdleCapture::toggleManual() { logUnavailable("call recording"); }
void IdleCapture::setAutoRecord(bool) { logUnavailable("call recording"); }
void IdleDictation::setCleanupEnabled(bool) { logUnavailable("dictation"); }
void IdleDictation::armHotkey(bool) { logUnavailable("dictation"); }

void UnavailableNoteActions::trash(const QString&, const QString&) {
    throw QuilloryError(QStringLiteral("Moving notes to the Trash is not available in this build."));
}
void UnavailableNoteActions::confirmProposal(const QString&, const QString&, const QString&, const QString&) {
    throw QuilloryError(QStringLiteral("Editing notes is not available in this build."));
}
void UnavailableNoteActions::rejectProposal(const QString&, const QString&, const QString&, const QString&) {
    throw QuilloryError(QStringLiteral("Editing notes is not available in this build."));
}

void BasicStartupSteps::startUpdater() { m_updater.start(); }
