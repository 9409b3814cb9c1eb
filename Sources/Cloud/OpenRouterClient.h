#pragma once

#include "Env.h"
#include "QuilloryError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

// One answer of the chat-completions service.
struct OpenRouterResponse {
    QString content;
    QString model;  // the model that served; the requested one when the reply does not say
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double usd = 0;
    qint64 ms = 0;

    bool operator==(const OpenRouterResponse&) const = default;
};

class OpenRouterError : public QuilloryError {
public:
    enum class Kind { Http, BadResponse, NoKey };

    // "OpenRouter HTTP " + status + ": " + message
    static OpenRouterError http(int status, const QString& message);
    // "OpenRouter returned an unusable response: " + detail
    static OpenRouterError badResponse(const QString& detail);
    static OpenRouterError noKey();

    Kind kind() const { return m_kind; }
    // The HTTP status for journal rows; 0 but for http.
    int status() const { return m_status; }
    const QString& message() const { return m_message; }

private:
    OpenRouterError(Kind kind, int status, QString message, const QString& sentence);
    Kind m_kind;
    int m_status;
    QString m_message;
};

// The cloud chat-completions service with the owner's own key, read afresh
// for every chat. The key goes only into the Authorization header: never into
// an error, a log or the journal, even when a reply echoes it.
struct OpenRouterClient {
    QString baseURL = defaultBaseURL();
    double timeout = 60;
    std::function<std::optional<QString>()> key = storedKey;

    // The service's API root. A test run may point it at 127.0.0.1 with
    // QUILLORY_OPENROUTER_BASE; nothing else can.
    static QString defaultBaseURL(const Env& env = Env::process());
    // The "openrouter" key from the secret store.
    static std::optional<QString> storedKey();

    // One chat: a system text and a user text. Blocks the calling thread.
    // Throws OpenRouterError, or HttpExchange::TransportError unchanged.
    OpenRouterResponse chat(const QString& model, const QString& system, const QString& user, double temperature,
                            bool jsonObject, std::optional<int> maxTokens) const;

    static QJsonObject body(const QString& model, const QString& system, const QString& user, double temperature,
                            bool jsonObject, std::optional<int> maxTokens);
    static OpenRouterResponse parse(const QByteArray& body, qint64 ms, const QString& requestedModel);
    // The service's message in a failed reply, else the first 400 bytes of it.
    static QString errorMessage(const QByteArray& body);

    static inline const QByteArray referer = "https://quillory.app";
};
