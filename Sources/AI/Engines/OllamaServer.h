#pragma once

#include "Env.h"
#include "HTTPResponse.h"
#include "QuilloryError.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

// Where the local Ollama server is reached, and the one gate every request to
// it passes: only 127.0.0.1 (never "localhost", which may be ::1 and another
// listener), and only while the socket listening there belongs to this user
// or a system account. The holder can change, so the check runs per request.
namespace OllamaServer {

inline constexpr quint16 defaultPort = 11434;

// 11434; a test run may move it with QUILLORY_OLLAMA_PORT.
quint16 port(const Env& env = Env::process());
// "http://127.0.0.1:<port>/"
QString base();

// The listener on the port belongs to someone else; what() names the port.
class Untrusted : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Whether a request may go to the port now (nothing listening counts as
// allowed: the request then fails on its own).
bool trustedNow();

// `path` ("api/tags") under base(), after the listener check. Throws
// Untrusted or HTTPClientError. A timeout of 0: only the network's inactivity
// limit (a download that keeps going may take as long as it needs).
HTTPResponse send(QByteArray method, const QString& path, std::optional<QByteArray> jsonBody,
                         double timeoutSeconds, std::function<bool(const QByteArray&)> onData = {},
                         std::stop_token stop = {});

}  // namespace OllamaServer
