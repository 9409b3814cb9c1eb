#include "OllamaServer.h"

#include "HttpSession.h"
#include "ListenerOwner.h"

namespace OllamaServer {

quint16 port(const Env& env) {
    if (env.contains(QStringLiteral("QUILLORY_TEST_RUN"))) {
        bool ok = false;
        const uint moved = env.value(QStringLiteral("QUILLORY_OLLAMA_PORT")).value_or(QString()).toUInt(&ok);
        if (ok && moved > 0 && moved < 65536) return static_cast<quint16>(moved);
    }
    return defaultPort;
}

QString base() { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

bool trustedNow() { return ListenerOwner::check(port()) != ListenerOwner::Verdict::Untrusted; }

HTTPResponse send(QByteArray method, const QString& path, std::optional<QByteArray> jsonBody,
                         double timeoutSeconds, std::function<bool(const QByteArray&)> onData,
                         std::stop_token stop) {
    const quint16 where = port();
    if (ListenerOwner::check(where) == ListenerOwner::Verdict::Untrusted)
        throw Untrusted(QStringLiteral("the server on 127.0.0.1:%1 belongs to another user").arg(where));
    HttpSession::Request request;
    request.method = std::move(method);
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(where) + path);
    if (jsonBody) {
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(jsonBody);
    }
    request.timeoutSeconds = timeoutSeconds;
    request.onData = std::move(onData);
    return HttpSession::shared().send(request, std::move(stop));
}

}  // namespace OllamaServer
