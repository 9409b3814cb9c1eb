#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using LoopbackClock = std::chrono::steady_clock;

class LoopbackExchange {
public:
    LoopbackExchange(quint16 port, std::chrono::milliseconds timeout, std::stop_token stop)
        : m_port(port), m_deadline(LoopbackClock::now() + timeout), m_timeout(timeout), m_stop(std::move(stop)) {}
    ~LoopbackExchange() {
        m_onStop.reset();  // before the descriptor it writes to goes
        if (m_socket >= 0) ::close(m_socket);
        if (m_wake >= 0) ::close(m_wake);
    }
    LoopbackExchange(const LoopbackExchange&) = delete;
    LoopbackExchange& operator=(const LoopbackExchange&) = delete;

    // Why the exchange cannot go on.
    struct Failure {
        LoopbackHttp::Error::Kind kind;
        QString detail;
    };

    // Connected, or why not. A refusal is the usual answer while a server
    // comes up, asked again and again: it is returned, not thrown.
    std::optional<Failure> open() {
        if (m_stop.stop_requested()) return stopped();
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_wake < 0 || m_socket < 0) return failure(LoopbackHttp::Error::Kind::Unreachable, errno);
        m_onStop.emplace(m_stop, WakeOnStop{m_wake});
        return connectNow();
    }

    LoopbackHttp::Response run(const LoopbackHttp::Request& request) {
        if (const std::optional<Failure> failed = open()) fail(*failed);
        QByteArray head = request.method + ' ' + request.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          QByteArray::number(m_port) + "\r\nConnection: close\r\n";
        if (!request.contentType.isEmpty()) head += "Content-Type: " + request.contentType + "\r\n";
        if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT")
            head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
        head += "\r\n";
        writeAll(head);
        writeAll(request.body);
        return readResponse(request.maxBodyBytes);
    }

private:
    struct WakeOnStop {
        int wake;
        void operator()() const {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        }
    };

    [[noreturn]] void fail(LoopbackHttp::Error::Kind kind, const QString& detail) const {
        throw LoopbackHttp::Error(kind, QStringLiteral("127.0.0.1:%1: %2").arg(m_port).arg(detail));
    }
    [[noreturn]] void fail(const Failure& failed) const { fail(failed.kind, failed.detail); }
    static Failure failure(LoopbackHttp::Error::Kind kind, int error) {
        return {kind, QString::fromLocal8Bit(std::strerror(error))};
    }
    static Failure stopped() { return {LoopbackHttp::Error::Kind::Stopped, QStringLiteral("request stopped")}; }

    // Waits until the socket is ready for `events`; throws on stop or deadline.
    void await(short events) {
        if (const std::optional<Failure> failed = ready(events)) fail(*failed);
    }

    // Nothing once the socket is ready for `events`; else the stop or the deadline.
    std::optional<Failure> ready(short events) {
        for (;;) {
            if (m_stop.stop_requested()) return stopped();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - LoopbackClock::now());
            if (left.count() <= 0)
                return Failure{LoopbackHttp::Error::Kind::TimedOut,
                               QStringLiteral("no answer within %1 ms").arg(m_timeout.count())};
            pollfd fds[2] = {{m_socket, events, 0}, {m_wake, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(std::min<qint64>(left.count() + 1, 60'000)));
            if (n < 0 && errno != EINTR) return failure(LoopbackHttp::Error::Kind::Protocol, errno);
            if (fds[1].revents) return stopped();
            if (n > 0 && fds[0].revents) return std::nullopt;
        }
    }

    std::optional<Failure> connectNow() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return std::nullopt;
        if (errno != EINPROGRESS) return failure(LoopbackHttp::Error::Kind::Unreachable, errno);
        if (std::optional<Failure> failed = ready(POLLOUT)) return failed;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return failure(LoopbackHttp::Error::Kind::Unreachable, error);
        return std::nullopt;
    }

    void writeAll(const QByteArray& data) {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(m_socket, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                await(POLLOUT);
            } else {
                // The server may answer and close before reading everything (an
                // early error status); what it said is still read below.
                return;
            }
        }
    }

    // Reads more into m_in; false at the end of the stream.
    bool readMore() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_in.append(buffer, n);
                return true;
            }
            if (n == 0) return false;
            if (errno == EAGAIN || errno == EINTR) {
                await(POLLIN);
                continue;
            }
            if (errno == ECONNRESET) return false;
            fail(LoopbackHttp::Error::Kind::Protocol, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }

    LoopbackHttp::Response readResponse(qint64 maxBody) {
        qsizetype headEnd = -1;
        while ((headEnd = m_in.indexOf("\r\n\r\n")) < 0) {
            if (m_in.size() > 1024 * 1024) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("header too long"));
            if (!readMore()) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("connection closed without an HTTP answer"));
        }
        const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        LoopbackHttp::Response response;
        if (status.size() < 2 || !status[0].startsWith("HTTP/1.")) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("not an HTTP answer"));
        response.status = status[1].toInt(&ok);
        if (!ok) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("not an HTTP answer"));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            response.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        m_in.remove(0, headEnd + 4);
        const QByteArray length = response.header("Content-Length");
        const bool chunked = response.header("Transfer-Encoding").toLower().contains("chunked");
        if (chunked) {
            response.body = readChunked(maxBody);
        } else if (!length.isEmpty()) {
            const qint64 expected = length.toLongLong(&ok);
            if (!ok || expected < 0 || expected > maxBody) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("bad Content-Length"));
            while (m_in.size() < expected) {
                if (!readMore()) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("answer cut short"));
            }
            response.body = m_in.left(expected);
        } else {
            while (readMore()) {
                if (m_in.size() > maxBody) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("answer too large"));
            }
            response.body = m_in;
        }
        return response;
    }

    QByteArray readChunked(qint64 maxBody) {
        QByteArray body;
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = m_in.indexOf("\r\n")) < 0) {
                if (!readMore()) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("answer cut short"));
            }
            bool ok = false;
            const qint64 size = m_in.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || body.size() + size > maxBody) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("bad chunk"));
            m_in.remove(0, lineEnd + 2);
            while (m_in.size() < size + 2) {
                if (!readMore()) fail(LoopbackHttp::Error::Kind::Protocol, QStringLiteral("answer cut short"));
            }
            body.append(m_in.constData(), size);
            m_in.remove(0, size + 2);
            if (size == 0) return body;
        }
    }

    quint16 m_port;
    LoopbackClock::time_point m_deadline;
    std::chrono::milliseconds m_timeout;
    std::stop_token m_stop;
    int m_socket = -1;
    int m_wake = -1;
    std::optional<std::stop_callback<WakeOnStop>> m_onStop;
    QByteArray m_in;
};

}  // namespace

namespace LoopbackHttp {

QByteArray Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

Response send(quint16 port, const Request& request, std::stop_token stop) {
    LoopbackExchange exchange(port, request.timeout, std::move(stop));
    return exchange.run(request);
}

bool accepts(quint16 port, std::chrono::milliseconds timeout, std::stop_token stop) {
    LoopbackExchange exchange(port, timeout, std::move(stop));
    return !exchange.open();
}

}  // namespace LoopbackHttp
