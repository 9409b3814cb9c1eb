#include "LaunchMode.h"

#include <QCoreApplication>

namespace LaunchMode {

const QStringList& deepLinkFlags() {
    static const QStringList flags{
        QStringLiteral("-showProject"), QStringLiteral("-showPerson"), QStringLiteral("-showSettings"),
        QStringLiteral("-showOnboarding"), QStringLiteral("-showBanner"), QStringLiteral("-showHUD")};
    return flags;
}

const QStringList& oneShotFlags() {
    static const QStringList flags{
        QStringLiteral("-analyzeNote"),   QStringLiteral("-reprocessCall"),  QStringLiteral("-reanalyzeCall"),
        QStringLiteral("-aecProbe"),      QStringLiteral("-diarProbe"),      QStringLiteral("-segmentProbe"),
        QStringLiteral("-coverageProbe"), QStringLiteral("-asrBench"),       QStringLiteral("-engineBench"),
        QStringLiteral("-hallucinationProbe"), QStringLiteral("-langProbe"), QStringLiteral("-storeKey"),
        QStringLiteral("-scribeProbe"),   QStringLiteral("-shadowProbe"),    QStringLiteral("-redecodeProbe"),
        QStringLiteral("-cleanTranscript"), QStringLiteral("-voiceBench"),   QStringLiteral("-voiceBackfill"),
        QStringLiteral("-leakProbe")};
    return flags;
}

bool isTestRun() { return qEnvironmentVariableIsSet("QUILLORY_TEST_RUN"); }

static bool holdsAny(const QStringList& arguments, const QStringList& flags) {
    for (const QString& argument : arguments) {
        if (flags.contains(argument)) return true;
    }
    return false;
}

bool isDeepLink(const QStringList& arguments) { return holdsAny(arguments, deepLinkFlags()); }
bool isOneShot(const QStringList& arguments) { return holdsAny(arguments, oneShotFlags()); }
bool isSecondary(const QStringList& arguments) { return isOneShot(arguments) || isDeepLink(arguments); }

bool isPrincipalApp(const QStringList& arguments, bool testRun) { return !isSecondary(arguments) && !testRun; }

bool isPrincipalApp() {
    const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    return isPrincipalApp(args, isTestRun());
}

}  // namespace LaunchMode
