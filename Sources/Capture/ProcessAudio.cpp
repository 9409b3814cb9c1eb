#include "ProcessAudio.h"

#include <QFile>
#include <QSet>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ProcessAudio {
namespace {

bool isLevelMeter(const AudioRecordingStream& stream) {
    return stream.resampleMethod == QLatin1String("peaks") ||
           stream.mediaName.compare(QLatin1String("Peak detect"), Qt::CaseInsensitive) == 0;
}

bool hasExcludedPrefix(const QString& id, const QStringList& prefixes) {
    for (const QString& prefix : prefixes)
        if (id.startsWith(prefix)) return true;
    return false;
}

}  // namespace

std::optional<QString> executablePath(int32_t pid) {
    char buffer[PATH_MAX + 1] = {};
    const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    const ssize_t n = ::readlink(link.constData(), buffer, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return QString::fromUtf8(buffer, n);
}

std::optional<QString> processArgs(int32_t pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool processEnded(int32_t pid) {
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return true;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The state follows the name, which is in parentheses and may hold any byte.
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return false;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

std::vector<MicUser> micUsers(const std::vector<AudioRecordingStream>& streams, const Exclusions& exclusions,
                              const ProcessLookups& lookups) {
    std::vector<MicUser> users;
    QSet<int32_t> seen;
    for (const AudioRecordingStream& stream : streams) {
        // A paused stream takes no audio; a monitor recording is no microphone.
        if (stream.corked || stream.sourceIsMonitor || isLevelMeter(stream)) continue;
        if (!stream.pid || *stream.pid == lookups.ownPid) continue;
        const int32_t pid = *stream.pid;
        // One process with two streams is one user.
        if (seen.contains(pid)) continue;
        seen.insert(pid);

        QString id = stream.applicationId;
        if (id.isEmpty()) id = stream.portalAppId;
        if (!id.isEmpty()) {
            if (hasExcludedPrefix(id, exclusions.bundlePrefixes)) continue;
            users.push_back(MicUser{pid, id, std::nullopt});
            continue;
        }
        std::optional<QString> path = lookups.executablePath ? lookups.executablePath(pid) : std::nullopt;
        const std::optional<QString> args = lookups.commandLine ? lookups.commandLine(pid) : std::nullopt;
        // The server lists a stream for a moment after its process ended (for
        // as long as it hangs, if it does): an ended process is nobody's call.
        if (!path && !args && lookups.ended && lookups.ended(pid)) continue;
        // A process of another namespace (a sandbox) has no readable path; the
        // binary name its client reports stands in.
        if (!path && !stream.processBinary.isEmpty()) path = stream.processBinary;
        const QString text = (path.value_or(QString()) + QLatin1Char('\n') + args.value_or(QString())).toLower();
        bool own = false;
        for (const QString& word : exclusions.ownWords) own = own || text.contains(word);
        if (own) continue;
        if (path && exclusions.executables.contains(path->section(QLatin1Char('/'), -1))) continue;
        users.push_back(MicUser{pid, std::nullopt, path});
    }
    return users;
}

std::vector<MicUser> processesUsingMic(const Exclusions& exclusions, AudioServer& server) {
    return answeredProcessesUsingMic(exclusions, server).value_or(std::vector<MicUser>{});
}

std::optional<std::vector<MicUser>> answeredProcessesUsingMic(const Exclusions& exclusions, AudioServer& server) {
    const std::optional<std::vector<AudioRecordingStream>> streams = server.answeredRecordingStreams();
    if (!streams) return std::nullopt;
    const ProcessLookups lookups{static_cast<int32_t>(::getpid()), &executablePath, &processArgs, &processEnded};
    return micUsers(*streams, exclusions, lookups);
}

std::optional<std::vector<MicUser>> knownProcessesUsingMic(const Exclusions& exclusions, AudioServer& server) {
    const std::optional<std::vector<AudioRecordingStream>> streams = server.knownRecordingStreams();
    if (!streams) return std::nullopt;
    bool needsProcess = false;
    const auto unread = [&needsProcess](int32_t) -> std::optional<QString> {
        needsProcess = true;
        return std::nullopt;
    };
    std::vector<MicUser> users = micUsers(*streams, exclusions, ProcessLookups{int32_t(::getpid()), unread, unread, {}});
    if (needsProcess) return std::nullopt;
    return users;
}

}  // namespace ProcessAudio
