#include "CallRunUnderWay.h"

#include <QUuid>

QString CallRunUnderWay::who() const {
    QString text;
    switch (origin) {
    case CallRunOrigin::FirstRun: text = QStringLiteral("its first run"); break;
    case CallRunOrigin::Reprocessing: text = QStringLiteral("the run that finishes calls left unfinished"); break;
    case CallRunOrigin::Rerun: text = QStringLiteral("a re-run"); break;
    case CallRunOrigin::CommandLine: return QStringLiteral("a run started from the command line");
    }
    return elsewhere ? text + QStringLiteral(" in another Quillory process") : text;
}

QString CallRunUnderWay::originName(CallRunOrigin origin) {
    switch (origin) {
    case CallRunOrigin::FirstRun: return QStringLiteral("first-run");
    case CallRunOrigin::Reprocessing: return QStringLiteral("reprocessing");
    case CallRunOrigin::Rerun: return QStringLiteral("rerun");
    case CallRunOrigin::CommandLine: return QStringLiteral("command-line");
    }
    return {};
}

std::optional<CallRunOrigin> CallRunUnderWay::originNamed(const QString& name) {
    for (const CallRunOrigin origin :
         {CallRunOrigin::FirstRun, CallRunOrigin::Reprocessing, CallRunOrigin::Rerun, CallRunOrigin::CommandLine})
        if (originName(origin) == name) return origin;
    return std::nullopt;
}

QString CallRunUnderWay::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool CallRunUnderWay::sameRun(const CallRunUnderWay& other) const {
    if (!id.isEmpty() && !other.id.isEmpty()) return id == other.id;
    return origin == other.origin && transcribes == other.transcribes;
}

CallRunRefused::CallRunRefused(const CallRunUnderWay& underWay)
    : QuilloryError(QStringLiteral("Not started, since %1 is already under way.").arg(underWay.who())), run(underWay) {}
