#include "PlaybackVolumes.h"

#include "AtomicFile.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The guard: a child in its own session that holds the read end of a pipe.
// Each change of the saved volumes is sent as "clear" and one line per
// stream; "restored" tells it all is back. When the pipe closes without that
// word (this process died), it restores them itself.
struct PulseVolumeBackend::Guard {
    pid_t pid = -1;
    int fd = -1;

    static std::unique_ptr<Guard> start(const QString& program) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Its own session: a Control+C to our process group must not end it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        const QByteArray path = QFile::encodeName(program);
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, path.constData(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[0]);
        if (rc != 0) {
            ::close(fds[1]);
            Log::line(QStringLiteral("volume guard did not start: %1").arg(QString::fromLocal8Bit(strerror(rc))));
            return nullptr;
        }
        auto guard = std::make_unique<Guard>();
        guard->pid = pid;
        guard->fd = fds[1];
        return guard;
    }

    void send(const QByteArray& bytes) {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= n;
        }
    }

    // All is restored: tell it so and wait for it to leave.
    void finish() {
        send("restored\n");
        ::close(fd);
        fd = -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

PulseVolumeBackend::PulseVolumeBackend(AudioServer& server, QString guardProgram)
    : m_server(server), m_guardProgram(std::move(guardProgram)) {}

PulseVolumeBackend::~PulseVolumeBackend() {
    stopWatching();
    if (m_guard) m_guard->finish();
}

std::vector<VolumeBackend::Stream> PulseVolumeBackend::streams() {
    std::vector<Stream> result;
    const pid_t self = getpid();
    for (const AudioPlaybackStream& s : m_server.playbackStreams()) {
        if (s.pid && *s.pid == self) continue;  // our own player is not other audio
        result.push_back(Stream{s.index, s.channels, s.volumePercent, s.sinkIndex});
    }
    return result;
}

std::set<uint32_t> PulseVolumeBackend::sinksFeeding(const QString& source) {
    QString name = source;
    if (name.isEmpty()) {
        const auto info = m_server.serverInfo();
        if (!info) return {};
        name = info->defaultSourceName;
    }
    std::set<uint32_t> feeding;
    // A virtual source over a virtual source over a monitor: a few links at most.
    for (int link = 0; link < 8 && !name.isEmpty(); ++link) {
        const auto record = m_server.source(name);
        if (!record) break;
        if (record->isMonitor) {
            for (const AudioDeviceRecord& sink : m_server.sinks())
                if (sink.monitorSourceName == record->name) feeding.insert(sink.index);
            break;
        }
        name = record->masterDevice;
    }
    return feeding;
}

void PulseVolumeBackend::setVolume(const Stream& stream, int percent) {
    m_server.setPlaybackVolume(stream.index, stream.channels, percent);
}

void PulseVolumeBackend::watchNewStreams(std::function<void(uint32_t)> added) {
    stopWatching();
    m_token = m_server.subscribe([added = std::move(added)](const AudioServerEvent& event) {
        if (event.kind == AudioServerEvent::Kind::PlaybackAdded) added(event.index);
    });
}

void PulseVolumeBackend::stopWatching() {
    if (!m_token) return;
    m_server.unsubscribe(*m_token);
    m_token.reset();
}

void PulseVolumeBackend::keepSaved(const std::map<uint32_t, Stream>& saved) {
    const QString file = savedFile();
    if (saved.empty()) {
        if (m_guard) {
            m_guard->finish();
            m_guard.reset();
        }
        QFile::remove(file);
        return;
    }
    const QByteArray text = encode(saved);
    try {
        AtomicFile::write(file, text);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("ducked volumes not saved: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!m_guard && !m_guardProgram.isEmpty()) m_guard = Guard::start(m_guardProgram);
    if (m_guard) m_guard->send("clear\n" + text);
}

QString PulseVolumeBackend::savedFile() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QDir::tempPath() + QStringLiteral("/quillory-") + QString::number(getuid());
    return runtime + QStringLiteral("/quillory/ducked-volumes");
}

QByteArray PulseVolumeBackend::encode(const std::map<uint32_t, Stream>& saved) {
    QByteArray text;
    for (const auto& [index, s] : saved)
        text += QByteArray::number(s.index) + ' ' + QByteArray::number(s.channels) + ' ' +
                QByteArray::number(s.percent) + '\n';
    return text;
}

std::map<uint32_t, VolumeBackend::Stream> PulseVolumeBackend::decode(const QByteArray& text) {
    std::map<uint32_t, Stream> saved;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 3) continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        const uint32_t index = parts[0].toUInt(&ok1);
        const uint32_t channels = parts[1].toUInt(&ok2);
        const int percent = parts[2].toInt(&ok3);
        if (!ok1 || !ok2 || !ok3 || channels == 0 || channels > 32 || percent < 0 || percent > 150) continue;
        saved[index] = Stream{index, uint8_t(channels), percent};
    }
    return saved;
}

void PulseVolumeBackend::restoreLeftovers(AudioServer& server) {
    const QString file = savedFile();
    const auto text = AtomicFile::read(file);
    if (!text) return;
    const auto saved = decode(*text);
    std::vector<uint32_t> present;
    for (const AudioPlaybackStream& s : server.playbackStreams()) present.push_back(s.index);
    for (const auto& [index, s] : saved) {
        if (std::find(present.begin(), present.end(), index) == present.end()) continue;
        server.setPlaybackVolume(index, s.channels, s.percent);
    }
    QFile::remove(file);
    if (!saved.empty()) Log::line(QStringLiteral("restored %1 ducked volume(s) left from before").arg(saved.size()));
}

QString PulseVolumeBackend::installedGuard() {
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {here + QStringLiteral("/quillory-volume-guard"),
                                     here + QStringLiteral("/../libexec/quillory/quillory-volume-guard"),
                                     here + QStringLiteral("/../tools/volume-guard/quillory-volume-guard")}) {
        if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}
