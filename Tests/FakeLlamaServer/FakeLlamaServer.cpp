// A fake llama-server for tests. Command line as llama-server's (-m, --host,
// --port, --alias; the rest is recorded and ignored). Each start appends its
// arguments as one JSON array line to <model>.args. The model file is a JSON
// script, read at start:
//   "loading_ms": "health" answers 503 for this long after start
//   "ignore_term": ignore SIGTERM
//   "exit_after_ms": exit with status 1 this long after start
//   "models": the ids "v1/models" lists (default: the --alias value)
//   "replies": answers to "v1/chat/completions" in order, then "default"
// A reply: "text" (the answer's content), "echo" (the user message back),
// "delay_ms", "status", "raw" (the body as it stands), "exit" (exit with that
// code instead of answering). Each chat request is logged to <model>.log.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QJsonObject g_script;
QString g_model;
QString g_alias;
std::chrono::steady_clock::time_point g_started;
std::mutex g_mutex;
int g_next = 0;

QByteArray readHttpRequest(int fd, QByteArray& head) {
    QByteArray in;
    char buffer[65536];
    qsizetype end;
    while ((end = in.indexOf("\r\n\r\n")) < 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        in.append(buffer, n);
    }
    head = in.left(end);
    in.remove(0, end + 4);
    qint64 length = 0;
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    while (in.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, n);
    }
    return in;
}

void reply(int fd, int status, const QByteArray& body) {
    const QByteArray out = "HTTP/1.1 " + QByteArray::number(status) +
                           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    qsizetype sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    ::close(fd);
}

void appendLine(const QString& path, const QByteArray& line) {
    std::lock_guard lock(g_mutex);
    QFile file(path);
    if (file.open(QIODevice::Append)) file.write(line + '\n');
}

void serveOne(int fd) {
    QByteArray head;
    const QByteArray body = readHttpRequest(fd, head);
    const QList<QByteArray> first = head.split('\n').value(0).trimmed().split(' ');
    const QByteArray method = first.value(0), path = first.value(1);
    const bool loading = std::chrono::steady_clock::now() - g_started <
                         std::chrono::milliseconds(g_script.value(QStringLiteral("loading_ms")).toInt());
    if (method == "GET" && path == "/health") {
        reply(fd, loading ? 503 : 200, loading ? R"({"error":"loading model"})" : R"({"status":"ok"})");
        return;
    }
    if (method == "GET" && path == "/v1/models") {
        QJsonArray data;
        const QJsonArray ids = g_script.contains(QStringLiteral("models")) ? g_script.value(QStringLiteral("models")).toArray()
                                                                            : QJsonArray{g_alias};
        for (const QJsonValue& id : ids) data.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")}});
        reply(fd, 200, QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact));
        return;
    }
    if (method != "POST" || path != "/v1/chat/completions") {
        reply(fd, 404, R"({"error":"not found"})");
        return;
    }
    appendLine(g_model + QStringLiteral(".log"), QJsonDocument::fromJson(body).toJson(QJsonDocument::Compact));
    QJsonObject answer;
    {
        std::lock_guard lock(g_mutex);
        const QJsonArray replies = g_script.value(QStringLiteral("replies")).toArray();
        answer = g_next < replies.size() ? replies.at(g_next++).toObject() : g_script.value(QStringLiteral("default")).toObject();
    }
    if (answer.contains(QStringLiteral("exit"))) ::_exit(answer.value(QStringLiteral("exit")).toInt());
    std::this_thread::sleep_for(std::chrono::milliseconds(answer.value(QStringLiteral("delay_ms")).toInt()));
    if (answer.contains(QStringLiteral("raw"))) {
        reply(fd, answer.value(QStringLiteral("status")).toInt(200), answer.value(QStringLiteral("raw")).toString().toUtf8());
        return;
    }
    QString content = answer.value(QStringLiteral("text")).toString();
    if (answer.value(QStringLiteral("echo")).toBool()) {
        const QJsonArray messages = QJsonDocument::fromJson(body).object().value(QStringLiteral("messages")).toArray();
        content = messages.last().toObject().value(QStringLiteral("content")).toString();
    }
    const QJsonObject out{{QStringLiteral("model"), g_alias},
                          {QStringLiteral("choices"),
                           QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                  {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                                          {QStringLiteral("content"), content}}}}}}};
    reply(fd, answer.value(QStringLiteral("status")).toInt(200), QJsonDocument(out).toJson(QJsonDocument::Compact));
}

}  // namespace

int main(int argc, char** argv) {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        arguments.append(arg);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == QLatin1String("-m")) g_model = next;
        else if (arg == QLatin1String("--host")) host = next;
        else if (arg == QLatin1String("--port")) port = next.toInt();
        else if (arg == QLatin1String("--alias")) g_alias = next;
    }
    appendLine(g_model + QStringLiteral(".args"), QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    QFile model(g_model);
    if (!model.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake llama-server: cannot read model %s\n", qPrintable(g_model));
        return 2;
    }
    g_script = QJsonDocument::fromJson(model.readAll()).object();
    g_started = std::chrono::steady_clock::now();
    if (g_script.value(QStringLiteral("ignore_term")).toBool()) ::signal(SIGTERM, SIG_IGN);
    if (const int ms = g_script.value(QStringLiteral("exit_after_ms")).toInt(); ms > 0) {
        std::thread([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::_exit(1);
        }).detach();
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "fake llama-server: cannot listen on %s:%d: %s\n", qPrintable(host), port, std::strerror(errno));
        return 3;
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) std::thread(serveOne, fd).detach();
    }
}
