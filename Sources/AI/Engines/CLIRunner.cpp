#include "CLIRunner.h"

#include "AnalysisPrompt.h"
#include "ChildProcess.h"
#include "ProcessQuit.h"
#include "ShownText.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace CLIRunner {

CLIRunResult run(const QString& executable, const QStringList& arguments, const QHash<QString, QString>& environment,
                 const QString& workDir, const std::optional<QString>& stdinFile, double timeoutSeconds) {
    ChildProcess::Options options;
    options.program = executable;
    options.arguments = arguments;
    options.environment = environment;
    options.workDir = workDir;
    options.stdinFile = stdinFile;
    const double limitMs = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds * 1000.0, 0.0, 1e12) : 1e12;
    options.limit = std::chrono::milliseconds(static_cast<qint64>(limitMs));
    options.termGrace = std::chrono::seconds(3);
    options.drain = std::chrono::seconds(2);
    // A tool's process group is its own: it would outlive a quit that did not end it.
    options.stop = ProcessQuit::token();
    const ChildProcess::Result outcome = ChildProcess::run(options);
    if (!outcome.started) throw LaunchError(outcome.startError);
    CLIRunResult result;
    result.status = outcome.status;
    result.stdoutBytes = outcome.standardOutput;
    result.stderrBytes = outcome.standardError;
    result.timedOut = outcome.timedOut;
    result.ms = outcome.ms;
    return result;
}

QString scratchDir(const QString& prefix) {
    const QString parent = QDir::tempPath();
    if (!QDir().mkpath(parent)) throw LaunchError(QStringLiteral("cannot create ") + parent);
    const QString path =
        parent + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 || ::chmod(encoded.constData(), 0700) != 0)
        throw LaunchError(QStringLiteral("cannot create ") + path + QStringLiteral(": ") +
                          QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

std::optional<QString> firstExecutable(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty()) continue;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return candidate;
    }
    return std::nullopt;
}

QString stderrSnippet(const QByteArray& bytes, int limit) {
    if (limit <= 0) return {};
    const QString text = ShownText::excerpt(bytes, qsizetype(limit) * 4).trimmed();
    return AnalysisPrompt::firstCharacters(text, limit);
}

ScratchGuard::~ScratchGuard() {
    if (!m_path.isEmpty()) QDir(m_path).removeRecursively();
}

}  // namespace CLIRunner
