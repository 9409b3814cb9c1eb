#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

// Who holds the TCP socket that a connection to 127.0.0.1:<port> would reach.
// Read from the kernel's socket tables (/proc/net/tcp and tcp6), so it also
// sees servers that are not this program's children. A local server gets the
// owner's audio only when every such listener belongs to the owner's user or
// to a system account (uid below 1000); the holder of a port can change at any
// moment, so callers check again before each request.
namespace ListenerOwner {

enum class Verdict { NoListener, Trusted, Untrusted };

struct Listener {
    uid_t uid = 0;
    bool operator==(const Listener&) const = default;
};

// The listening sockets on `port` that accept connections to 127.0.0.1: bound
// to 127.0.0.1, to any IPv4 address, to "::" or to ::ffff:127.0.0.1. `procNet`
// is the folder holding "tcp" and "tcp6" (tests hand in their own tables).
std::vector<Listener> listeners(quint16 port, const QString& procNet = QStringLiteral("/proc/net"));

// The owner's user or a system account.
bool isTrustedUid(uid_t uid);

Verdict check(quint16 port, const QString& procNet = QStringLiteral("/proc/net"));

// The uid of the first untrusted listener, for the refusal's log line.
std::optional<uid_t> untrustedUid(quint16 port, const QString& procNet = QStringLiteral("/proc/net"));

}  // namespace ListenerOwner
