#include "OpenRouterClient.h"

#include "HttpSession.h"
#include "JsonWriter.h"
#include "KeychainKeys.h"
#include "ShownText.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

// A JSON number as it is, or a string that reads whole as a decimal number.
std::optional<double> openRouterNumber(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isString()) {
        static const QRegularExpression decimal(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
        const QString text = value.toString();
        if (!decimal.match(text).hasMatch()) return std::nullopt;
        bool ok = false;
        const double number = text.trimmed().toDouble(&ok);
        if (ok) return number;
    }
    return std::nullopt;
}

qint64 openRouterCount(const QJsonValue& value) {
    const std::optional<double> number = openRouterNumber(value);
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return 0;
    return static_cast<qint64>(std::trunc(*number));
}

}  // namespace

OpenRouterError::OpenRouterError(Kind kind, int status, QString message, const QString& sentence)
    : QuilloryError(sentence), m_kind(kind), m_status(status), m_message(std::move(message)) {}

OpenRouterError OpenRouterError::http(int status, const QString& message) {
    return {Kind::Http, status, message,
            QStringLiteral("OpenRouter HTTP ") + QString::number(status) + QStringLiteral(": ") + message};
}

OpenRouterError OpenRouterError::badResponse(const QString& detail) {
    return {Kind::BadResponse, 0, detail, QStringLiteral("OpenRouter returned an unusable response: ") + detail};
}

OpenRouterError OpenRouterError::noKey() {
    return {Kind::NoKey, 0, {},
            QStringLiteral("No OpenRouter key stored. Run Quillory -storeKey openrouter and pipe the key to it.")};
}

QString OpenRouterClient::defaultBaseURL(const Env& env) {
    if (env.contains(QStringLiteral("QUILLORY_TEST_RUN"))) {
        if (const auto base = env.value(QStringLiteral("QUILLORY_OPENROUTER_BASE"))) {
            const QUrl url(*base);
            if (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"))
                return *base;
        }
    }
    return QStringLiteral("https://openrouter.ai/api/v1/");
}

std::optional<QString> OpenRouterClient::storedKey() { return KeychainKeys::read(CloudProvider::OpenRouter); }

QJsonObject OpenRouterClient::body(const QString& model, const QString& system, const QString& user,
                                   double temperature, bool jsonObject, std::optional<int> maxTokens) {
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("stream"), false},
        {QStringLiteral("usage"), QJsonObject{{QStringLiteral("include"), true}}},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), system}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), user}}}},
    };
    if (jsonObject)
        body.insert(QStringLiteral("response_format"), QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}});
    if (maxTokens) body.insert(QStringLiteral("max_tokens"), *maxTokens);
    return body;
}

OpenRouterResponse OpenRouterClient::chat(const QString& model, const QString& system, const QString& user,
                                          double temperature, bool jsonObject, std::optional<int> maxTokens) const {
    const QString apiKey = key ? key().value_or(QString()) : QString();
    if (apiKey.isEmpty()) throw OpenRouterError::noKey();

    QString url = baseURL;
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    HttpSession::Request request;
    request.method = "POST";
    request.url = QUrl(url + QStringLiteral("chat/completions"));
    request.timeoutSeconds = timeout;
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + apiKey.toUtf8()},
                       {"HTTP-Referer", referer},
                       {"X-Title", "Quillory"}};
    request.body = JsonWriter::compact(body(model, system, user, temperature, jsonObject, maxTokens));

    QElapsedTimer timer;
    timer.start();
    const HTTPResponse reply = HttpSession::shared().send(request);
    const qint64 ms = timer.elapsed();
    const QByteArray received = KeychainKeys::withoutKey(reply.body, apiKey);
    if (reply.status != 200) throw OpenRouterError::http(reply.status, errorMessage(received));
    return parse(received, ms, model);
}

OpenRouterResponse OpenRouterClient::parse(const QByteArray& body, qint64 ms, const QString& requestedModel) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) throw OpenRouterError::badResponse(QStringLiteral("body is not JSON"));
    const QJsonObject root = document.object();

    if (root.value(QStringLiteral("error")).isObject()) {
        const QJsonObject error = root.value(QStringLiteral("error")).toObject();
        const QJsonValue message = error.value(QStringLiteral("message"));
        const QJsonValue code = error.value(QStringLiteral("code"));
        int status = 200;
        if (code.isDouble() && code.toDouble() == std::trunc(code.toDouble()) && std::fabs(code.toDouble()) < 2e9) {
            status = code.toInt();
        } else if (code.isString()) {
            static const QRegularExpression digits(QStringLiteral(R"(^[+-]?\d+$)"));
            bool ok = false;
            const int parsed = code.toString().toInt(&ok);
            if (digits.match(code.toString()).hasMatch() && ok) status = parsed;
        }
        throw OpenRouterError::http(status, message.isString() ? message.toString() : QStringLiteral("unknown error"));
    }

    const QJsonValue choices = root.value(QStringLiteral("choices"));
    const QJsonValue first = choices.isArray() ? choices.toArray().first() : QJsonValue();
    const QJsonValue message = first.isObject() ? first.toObject().value(QStringLiteral("message")) : QJsonValue();
    const QJsonValue content = message.isObject() ? message.toObject().value(QStringLiteral("content")) : QJsonValue();
    if (!content.isString()) throw OpenRouterError::badResponse(QStringLiteral("no choices[0].message.content"));

    const QJsonObject usage = root.value(QStringLiteral("usage")).toObject();
    OpenRouterResponse response;
    response.content = content.toString();
    response.inputTokens = openRouterCount(usage.value(QStringLiteral("prompt_tokens")));
    response.outputTokens = openRouterCount(usage.value(QStringLiteral("completion_tokens")));
    response.usd = openRouterNumber(usage.value(QStringLiteral("cost"))).value_or(0);
    const QJsonValue served = root.value(QStringLiteral("model"));
    response.model = served.isString() ? served.toString() : requestedModel;
    response.ms = ms;
    return response;
}

QString OpenRouterClient::errorMessage(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject root = document.object();
        const QJsonValue error = root.value(QStringLiteral("error"));
        if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
            return error.toObject().value(QStringLiteral("message")).toString();
        if (root.value(QStringLiteral("message")).isString()) return root.value(QStringLiteral("message")).toString();
    }
    return ShownText::excerpt(body, 400);
}
