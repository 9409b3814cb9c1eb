// Holds the dictation ducker's lowered volumes while it runs. It reads its
// standard input until the pipe closes: "clear" starts a new list, a line
// "index channels percent" adds a stream, "restored" means the owner put
// everything back. A pipe that closes without that last word means the owner
// died: the volumes are put back here.
#include "PlaybackVolumes.h"
#include "PulseAudioServer.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    // The owner's session ending must not end us before the restore.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QByteArray list;
    bool restored = false;
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        pending.append(buffer, n);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (line == "clear") {
                list.clear();
                restored = false;
            } else if (line == "restored") {
                restored = true;
            } else if (!line.isEmpty()) {
                list += line + '\n';
            }
        }
    }
    if (restored) return 0;
    const auto saved = PulseVolumeBackend::decode(list);
    if (saved.empty()) return 0;
    PulseAudioServer server;
    if (!server.waitUntilConnected(std::chrono::seconds(5))) {
        std::fprintf(stderr, "quillory-volume-guard: audio server unreachable; volumes stay lowered\n");
        return 1;
    }
    for (const auto& [index, s] : saved) server.setPlaybackVolume(index, s.channels, s.percent);
    QFile::remove(PulseVolumeBackend::savedFile());
    return 0;
}
