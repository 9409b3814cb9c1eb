#include "ListenerOwner.h"

#include <QFile>

#include <array>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kListenState = 0x0A;

// The kernel prints each 32-bit word of an address in host byte order; copying
// the parsed word back into memory gives the address bytes as sent.
bool listenerAddressBytes(const QByteArray& hex, std::vector<unsigned char>& bytes) {
    if (hex.size() % 8 != 0 || hex.isEmpty()) return false;
    bytes.clear();
    for (qsizetype at = 0; at < hex.size(); at += 8) {
        bool ok = false;
        const quint32 word = hex.mid(at, 8).toUInt(&ok, 16);
        if (!ok) return false;
        unsigned char raw[4];
        std::memcpy(raw, &word, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return true;
}

bool reachesLoopbackV4(const std::vector<unsigned char>& a) {
    if (a.size() == 4) {
        const bool any = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
        const bool loopback = a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1;
        return any || loopback;
    }
    if (a.size() == 16) {
        bool any = true;
        for (unsigned char b : a) any = any && b == 0;
        if (any) return true;  // "::" also takes IPv4 connections unless it is v6-only
        static const std::array<unsigned char, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        return std::equal(a.begin(), a.end(), mapped.begin());
    }
    return false;
}

void collectListeners(const QString& table, quint16 port, std::vector<ListenerOwner::Listener>& out) {
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    std::vector<unsigned char> address;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8) continue;
        bool ok = false;
        if (fields[3].toInt(&ok, 16) != kListenState || !ok) continue;
        const QByteArray& local = fields[1];
        const qsizetype colon = local.indexOf(':');
        if (colon < 0) continue;
        if (local.mid(colon + 1).toUInt(&ok, 16) != port || !ok) continue;
        if (!listenerAddressBytes(local.left(colon), address) || !reachesLoopbackV4(address)) continue;
        const uint uid = fields[7].toUInt(&ok);
        if (!ok) continue;
        out.push_back({static_cast<uid_t>(uid)});
    }
}

}  // namespace

namespace ListenerOwner {

std::vector<Listener> listeners(quint16 port, const QString& procNet) {
    std::vector<Listener> found;
    collectListeners(procNet + QStringLiteral("/tcp"), port, found);
    collectListeners(procNet + QStringLiteral("/tcp6"), port, found);
    return found;
}

bool isTrustedUid(uid_t uid) { return uid == ::getuid() || uid < 1000; }

Verdict check(quint16 port, const QString& procNet) {
    const std::vector<Listener> found = listeners(port, procNet);
    if (found.empty()) return Verdict::NoListener;
    for (const Listener& listener : found) {
        if (!isTrustedUid(listener.uid)) return Verdict::Untrusted;
    }
    return Verdict::Trusted;
}

std::optional<uid_t> untrustedUid(quint16 port, const QString& procNet) {
    for (const Listener& listener : listeners(port, procNet)) {
        if (!isTrustedUid(listener.uid)) return listener.uid;
    }
    return std::nullopt;
}

}  // namespace ListenerOwner
