// A fake Ollama server for tests. Run as "fake_ollama serve"; it listens on
// OLLAMA_HOST (host:port) and reads its script from FAKE_OLLAMA_SCRIPT (JSON,
// read at start and before each request, so a test may change it):
//   "version": the version reported (default "0.12.0"); "html": answer HTML everywhere
//   "models": {name: size} installed; "resident": [names] for api/ps
//   "answer": the chat's message content (default an empty analysis object)
//   "chat": {model: {"status": n, "body": text, "delay_ms": n}} per-model replies
//   "pull": {model: [lines...]} NDJSON lines sent as chunks of "chunk_bytes" (default 7)
//           with "pause_ms" between; a line "CLOSE" drops the connection;
//           "pull_status": {model: status}; "pull_endless": the last line again
//           every "pause_ms" (at least 1) until the client goes, never ending
//   "crash_after_ms": exit with status 3 this long after start
//   "exit_at_start": exit with this status at once
//   "ignore_term": ignore SIGTERM; "runner": start a grandchild that sleeps
//   "start_delay_ms": wait this long before listening
// Every request is appended to FAKE_OLLAMA_LOG as a JSON line (method, path,
// body); the start is logged with argv, OLLAMA_HOST and the pid.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_logMutex;
// Models whose pull ran to "success" count as installed, across restarts
// (kept beside the script, as Ollama keeps them on disk).
std::mutex g_pulledMutex;

QString pulledPath() { return qEnvironmentVariable("FAKE_OLLAMA_SCRIPT") + ".pulled"; }

QJsonObject installedModels(const QJsonObject& script) {
    QJsonObject models = script.value("models").toObject();
    std::lock_guard lock(g_pulledMutex);
    QFile file(pulledPath());
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& name : file.readAll().split('\n')) {
            if (!name.isEmpty()) models.insert(QString::fromUtf8(name), 1000);
        }
    }
    return models;
}

QJsonObject script() {
    QFile file(qEnvironmentVariable("FAKE_OLLAMA_SCRIPT"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void logLine(const QJsonObject& row) {
    std::lock_guard lock(g_logMutex);
    QFile file(qEnvironmentVariable("FAKE_OLLAMA_LOG"));
    if (!file.open(QIODevice::Append)) return;
    file.write(QJsonDocument(row).toJson(QJsonDocument::Compact) + "\n");
}

bool sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

void answer(int fd, int status, const QByteArray& body, const QByteArray& type = "application/json") {
    sendAll(fd, "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void serve(int fd) {
    QByteArray in;
    char buffer[65536];
    qsizetype headEnd;
    while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        in.append(buffer, n);
    }
    const QByteArray head = in.left(headEnd);
    QByteArray body = in.mid(headEnd + 4);
    qint64 length = 0;
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    while (body.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        body.append(buffer, n);
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray path = requestLine.value(1);
    logLine({{"method", QString(method)}, {"path", QString(path)}, {"body", QString::fromUtf8(body)}});

    const QJsonObject s = script();
    if (s.value("html").toBool()) return answer(fd, 200, "<html><body>hello</body></html>", "text/html"), void(::close(fd));
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QString model = request.value("model").toString(request.value("name").toString());
    const QJsonObject models = installedModels(s);

    if (path == "/api/version") {
        answer(fd, 200, QJsonDocument(QJsonObject{{"version", s.value("version").toString("0.12.0")}}).toJson());
    } else if (path == "/api/tags") {
        QJsonArray list;
        for (auto it = models.begin(); it != models.end(); ++it)
            list.append(QJsonObject{{"name", it.key()}, {"size", it.value().toDouble()}});
        answer(fd, 200, QJsonDocument(QJsonObject{{"models", list}}).toJson());
    } else if (path == "/api/ps") {
        QJsonArray list;
        for (const QJsonValue& name : s.value("resident").toArray()) list.append(QJsonObject{{"name", name}});
        answer(fd, 200, QJsonDocument(QJsonObject{{"models", list}}).toJson());
    } else if (path == "/api/chat") {
        const QJsonObject custom = s.value("chat").toObject().value(model).toObject();
        std::this_thread::sleep_for(std::chrono::milliseconds(custom.value("delay_ms").toInt()));
        if (custom.contains("status") || custom.contains("body")) {
            answer(fd, custom.value("status").toInt(200), custom.value("body").toString().toUtf8());
        } else if (!models.contains(model) && !models.contains(model + ":latest")) {
            answer(fd, 404, QJsonDocument(QJsonObject{{"error", "model '" + model + "' not found"}}).toJson());
        } else {
            const QString content = s.value("answer").toString("{}");
            answer(fd, 200, QJsonDocument(QJsonObject{{"model", model},
                                                      {"message", QJsonObject{{"role", "assistant"}, {"content", content}}},
                                                      {"done", true}})
                                .toJson(QJsonDocument::Compact));
        }
    } else if (path == "/api/generate") {
        const int delay = s.value("generate_delay_ms").toInt();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        answer(fd, 200, R"({"done":true})");
    } else if (path == "/api/pull") {
        const int status = s.value("pull_status").toObject().value(model).toInt(200);
        if (status != 200) {
            answer(fd, status, R"({"error":"pull failed"})");
        } else {
            QByteArray stream;
            QByteArray last;
            bool close = false;
            for (const QJsonValue& line : s.value("pull").toObject().value(model).toArray()) {
                if (line.toString() == "CLOSE") {
                    close = true;
                    break;
                }
                last = line.toString().toUtf8() + "\n";
                stream += last;
            }
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
            const int chunk = std::max(1, s.value("chunk_bytes").toInt(7));
            const int pause = s.value("pause_ms").toInt(0);
            const auto sendPiece = [fd](const QByteArray& piece) {
                return sendAll(fd, QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            };
            for (qsizetype at = 0; at < stream.size(); at += chunk) {
                sendPiece(stream.mid(at, chunk));
                if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
            if (s.value("pull_endless").toBool() && !close && !last.isEmpty()) {
                while (sendPiece(last)) std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, pause)));
                ::close(fd);
                return;
            }
            if (!close) {
                sendAll(fd, "0\r\n\r\n");
                if (stream.contains("\"success\"")) {
                    std::lock_guard lock(g_pulledMutex);
                    QFile file(pulledPath());
                    if (file.open(QIODevice::Append)) file.write(model.toUtf8() + "\n");
                }
            }
        }
    } else {
        answer(fd, 404, "404 page not found", "text/plain");
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const QJsonObject s = script();
    logLine({{"start", arguments}, {"host", qEnvironmentVariable("OLLAMA_HOST")}, {"pid", qint64(::getpid())}});
    if (argc < 2 || QByteArray(argv[1]) != "serve") {
        std::fprintf(stderr, "fake ollama: only \"serve\" is known\n");
        return 2;
    }
    if (const int status = s.value("exit_at_start").toInt()) return status;
    if (s.value("ignore_term").toBool()) ::signal(SIGTERM, SIG_IGN);
    if (s.value("runner").toBool()) {
        const pid_t runner = ::fork();
        if (runner == 0) {
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        logLine({{"runner", qint64(runner)}});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(s.value("start_delay_ms").toInt()));
    const QByteArray host = qgetenv("OLLAMA_HOST");
    const qsizetype colon = host.lastIndexOf(':');
    const int port = colon < 0 ? 11434 : host.mid(colon + 1).toInt();
    const QByteArray address = colon < 0 ? host : host.left(colon);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<quint16>(port));
    ::inet_pton(AF_INET, address.isEmpty() ? "127.0.0.1" : address.constData(), &where.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "fake ollama: cannot listen on %s: %s\n", host.constData(), std::strerror(errno));
        return 3;
    }
    std::fprintf(stderr, "fake ollama listening on %s\n", host.constData());
    if (const int crash = s.value("crash_after_ms").toInt(); crash > 0) {
        std::thread([crash] {
            std::this_thread::sleep_for(std::chrono::milliseconds(crash));
            std::fprintf(stderr, "fake ollama: crashing\n");
            std::_Exit(3);
        }).detach();
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
