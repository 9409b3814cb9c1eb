#include "ToolRun.h"

#include "FixtureCache.h"

namespace ToolRun {

namespace {

// The last few lines of a tool's complaint: enough to see why, short enough to read.
QString tail(const QByteArray& text, int lines = 8) {
    QList<QByteArray> all = text.trimmed().split('\n');
    if (all.size() > lines) all = all.mid(all.size() - lines);
    return QString::fromLocal8Bit(all.join('\n'));
}

}  // namespace

ChildProcess::Result check(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
                           const QByteArray& input) {
    ChildProcess::Result result = ChildProcess::run(program, arguments, limit, input);
    if (result.succeeded()) return result;
    if (!result.started) throw Error(QStringLiteral("Cannot start %1.").arg(program));
    QString how;
    if (result.timedOut) {
        how = QStringLiteral("did not finish within %1 ms").arg(limit.count());
    } else if (result.crashed) {
        how = QStringLiteral("was ended by a signal");
    } else {
        how = QStringLiteral("exited with code %1").arg(result.exitCode);
    }
    throw Error(QStringLiteral("%1 %2: %3")
                    .arg((QStringList{program} + arguments).join(QLatin1Char(' ')), how, tail(result.standardError)));
}

ChildProcess::Result fixture(const QString& program, const QStringList& arguments, const QStringList& outputs,
                             std::chrono::milliseconds limit, const QByteArray& input) {
    const QString folder = FixtureCache::folder();
    if (folder.isEmpty()) return check(program, arguments, limit, input);
    const QString key = FixtureCache::key(program, arguments, outputs, input);
    if (std::optional<QByteArray> kept = FixtureCache::restore(folder, key, outputs)) {
        ChildProcess::Result result;
        result.started = true;
        result.exitCode = 0;
        result.status = 0;
        result.standardOutput = std::move(*kept);
        return result;
    }
    ChildProcess::Result result = check(program, arguments, limit, input);
    FixtureCache::store(folder, key, outputs, result.standardOutput);
    return result;
}

}  // namespace ToolRun
