#include "ReservedPort.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Range {
    int first;
    int last;
};

constexpr int kSpan = 12000;

// Below the ephemeral range, and above the ports system services take.
Range readRange() {
    int ephemeralLow = 32768;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = file.readAll().simplified().split(' ');
        bool ok = false;
        const int low = parts.value(0).toInt(&ok);
        if (ok && low > 2048) ephemeralLow = low;
    }
    return {std::max(1024, ephemeralLow - kSpan), ephemeralLow - 1};
}

// The claim is an abstract socket named after the port: at most one process
// holds a name, and the kernel lets go of it when the process ends, however
// it ends.
bool claim(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "quillory-test-port-" + std::to_string(port);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // held open for the rest of the process
}

bool nothingOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

}  // namespace

quint16 ReservedPort::take() {
    static const int start = int((unsigned(::getpid()) * 7919u) % unsigned(kSpan));
    return takeFrom(start);
}

quint16 ReservedPort::takeFrom(int offset) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static const Range r = readRange();
    const int size = r.last - r.first + 1;
    for (int tried = 0; tried < size; ++tried) {
        const int port = r.first + (offset + tried) % size;
        if (claim(port) && nothingOn(port)) return quint16(port);
    }
    throw std::runtime_error("no test port left to reserve");
}
