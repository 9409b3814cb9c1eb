#include "ScribeTranscriber.h"

#include "HTTPClientError.h"
#include "JsonWriter.h"
#include "KeychainKeys.h"
#include "LaunchMode.h"
#include "ShownText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype scribeWavHeaderBytes = 44;

qint16 scribePcm16(float x) {
    const float known = x == x ? x : 0.0f;  // NaN is silence
    const float clamped = known < -1.0f ? -1.0f : (known > 1.0f ? 1.0f : known);
    return static_cast<qint16>(clamped * 32767.0f);  // the cast rounds toward zero
}

// Appends the 44-byte header of `count` samples to `out` and room for them;
// returns where they go.
char* appendScribeWavHeader(QByteArray& out, size_t count, int sampleRate) {
    const quint32 dataBytes = static_cast<quint32>(count * 2);
    const qsizetype at = out.size();
    out.resize(at + scribeWavHeaderBytes + static_cast<qsizetype>(dataBytes));
    char* p = out.data() + at;
    auto put4 = [&p](const char* text) { std::memcpy(p, text, 4); p += 4; };
    auto put32 = [&p](quint32 value) { qToLittleEndian(value, p); p += 4; };
    auto put16 = [&p](quint16 value) { qToLittleEndian(value, p); p += 2; };
    put4("RIFF");
    put32(dataBytes + 36);
    put4("WAVE");
    put4("fmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<quint32>(sampleRate));
    put32(static_cast<quint32>(sampleRate) * 2);
    put16(2);
    put16(16);
    put4("data");
    put32(dataBytes);
    return p;
}

// Writes the samples at `p` as 16-bit values; returns the end.
char* putScribePcm(char* p, std::span<const float> samples) {
    // Converted a block at a time through an aligned buffer, which the
    // compiler turns into vector code.
    constexpr size_t block = 4096;
    qint16 converted[block];
    for (size_t from = 0; from < samples.size(); from += block) {
        const size_t count = std::min(block, samples.size() - from);
        for (size_t i = 0; i < count; ++i) converted[i] = scribePcm16(samples[from + i]);
        if constexpr (std::endian::native != std::endian::little) {
            for (size_t i = 0; i < count; ++i) converted[i] = qToLittleEndian(converted[i]);
        }
        std::memcpy(p, converted, count * 2);
        p += count * 2;
    }
    return p;
}

QByteArray scribeBodyHead(const QByteArray& boundary, const QList<ScribeTranscriber::Field>& fields,
                          const QString& filename) {
    QByteArray head;
    for (const auto& [name, value] : fields) {
        head += "--" + boundary + "\r\n";
        head += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        head += value.toUtf8() + "\r\n";
    }
    head += "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename.toUtf8() + "\"\r\n";
    head += "Content-Type: audio/wav\r\n\r\n";
    return head;
}

QByteArray scribeBodyTail(const QByteArray& boundary) { return "\r\n--" + boundary + "--\r\n"; }

// Plain HTTP only to a loopback address in a test run; the key needs HTTPS.
bool scribeAddressAllowed(const QUrl& url) {
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http") || !LaunchMode::isTestRun()) return false;
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

}  // namespace

QString ScribeTranscriber::defaultBase(const Env& env) {
    if (env.contains(QStringLiteral("QUILLORY_TEST_RUN"))) {
        if (const auto base = env.value(QStringLiteral("QUILLORY_SCRIBE_BASE"))) {
            const QUrl url(*base);
            if (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")) return *base;
        }
    }
    return defaultBaseURL;
}

QString ScribeTranscriber::model(const Env& env) {
    return env.value(QStringLiteral("QUILLORY_SCRIBE_MODEL")).value_or(QStringLiteral("scribe_v2"));
}

QList<ScribeTranscriber::Field> ScribeTranscriber::fields(const QString& model, bool diarize,
                                                          const std::optional<QString>& language) {
    QList<Field> list{
        {QStringLiteral("model_id"), model},
        {QStringLiteral("diarize"), diarize ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("timestamps_granularity"), QStringLiteral("word")},
        {QStringLiteral("tag_audio_events"), QStringLiteral("false")},
    };
    if (language && !language->isEmpty()) list.append({QStringLiteral("language_code"), *language});
    return list;
}

QByteArray ScribeTranscriber::wav(std::span<const float> samples, int sampleRate) {
    QByteArray out;
    putScribePcm(appendScribeWavHeader(out, samples.size(), sampleRate), samples);
    return out;
}

QByteArray ScribeTranscriber::multipartBody(const QByteArray& boundary, const QList<Field>& fields,
                                            const QByteArray& wav, const QString& filename) {
    QByteArray body = scribeBodyHead(boundary, fields, filename);
    const QByteArray tail = scribeBodyTail(boundary);
    body.reserve(body.size() + wav.size() + tail.size());
    body.append(wav);
    body.append(tail);
    return body;
}

QByteArray ScribeTranscriber::multipartBody(const QByteArray& boundary, const QList<Field>& fields,
                                            std::span<const float> samples, int sampleRate,
                                            const QString& filename) {
    return multipartBody(boundary, fields, samples.size(), VoiceFeatures::reader(samples), sampleRate, filename);
}

QByteArray ScribeTranscriber::multipartBody(const QByteArray& boundary, const QList<Field>& fields, size_t total,
                                            const SampleReader& read, int sampleRate, const QString& filename) {
    QByteArray body = scribeBodyHead(boundary, fields, filename);
    const QByteArray tail = scribeBodyTail(boundary);
    body.reserve(body.size() + scribeWavHeaderBytes + static_cast<qsizetype>(total) * 2 + tail.size());
    char* p = appendScribeWavHeader(body, total, sampleRate);
    std::vector<float> block;
    for (size_t from = 0; from < total; from += kReadBlock) {
        const size_t count = std::min(kReadBlock, total - from);
        read(from, count, block);
        p = putScribePcm(p, std::span<const float>(block.data(), count));
    }
    body += tail;
    return body;
}

std::optional<double> ScribeTranscriber::number(const QJsonValue& value) {
    double result = 0;
    if (value.isDouble()) {
        result = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        result = value.toString().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // A time that is not finite would poison every later sum.
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

QString ScribeTranscriber::describe(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonValue status = object.value(QStringLiteral("status"));
        const QJsonValue message = object.value(QStringLiteral("message"));
        if (status.isString() && message.isString()) return status.toString() + QStringLiteral(": ") + message.toString();
        if (status.isString()) return status.toString();
        if (message.isString()) return message.toString();
    }
    if (value.isDouble()) return QString::fromUtf8(JsonWriter::number(value.toDouble()));
    return QString::fromUtf8(JsonWriter::compact(value));
}

QString ScribeTranscriber::errorMessage(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        if (object.contains(QStringLiteral("detail"))) return describe(object.value(QStringLiteral("detail")));
        const QJsonValue message = object.value(QStringLiteral("message"));
        if (message.isString()) return message.toString();
    }
    return ShownText::excerpt(body, 400);
}

ScribeResult ScribeTranscriber::parse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ScribeError::badResponse(QStringLiteral("body is not JSON"));
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("detail")))
        throw ScribeError::http(200, describe(object.value(QStringLiteral("detail"))));
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!text.isString()) throw ScribeError::badResponse(QStringLiteral("no text field"));

    ScribeResult result;
    result.text = text.toString().trimmed();
    const QJsonValue language = object.value(QStringLiteral("language_code"));
    if (language.isString()) result.language = language.toString();
    const QJsonArray words = object.value(QStringLiteral("words")).toArray();
    result.words.reserve(static_cast<size_t>(words.size()));
    for (const QJsonValue& element : words) {
        const QJsonObject word = element.toObject();
        const QJsonValue type = word.value(QStringLiteral("type"));
        if (type.isString() && type.toString() != QLatin1String("word")) continue;
        const QJsonValue wordText = word.value(QStringLiteral("text"));
        if (!wordText.isString() || wordText.toString().trimmed().isEmpty()) continue;
        ScribeWord parsed;
        parsed.text = wordText.toString();
        parsed.start = number(word.value(QStringLiteral("start"))).value_or(0);
        parsed.end = number(word.value(QStringLiteral("end"))).value_or(parsed.start);
        const QJsonValue speaker = word.value(QStringLiteral("speaker_id"));
        if (speaker.isString()) parsed.speaker = speaker.toString();
        result.words.push_back(std::move(parsed));
    }
    return result;
}

std::optional<QString> ScribeTranscriber::storedKey() { return KeychainKeys::read(CloudProvider::ElevenLabs); }

ScribeResult ScribeTranscriber::transcribe(std::span<const float> samples, bool diarize,
                                           const std::optional<QString>& language, const HttpSession& session,
                                           std::stop_token stop) const {
    return transcribe(samples.size(), VoiceFeatures::reader(samples), diarize, language, session, stop);
}

ScribeResult ScribeTranscriber::transcribe(size_t total, const SampleReader& read, bool diarize,
                                           const std::optional<QString>& language, const HttpSession& session,
                                           std::stop_token stop) const {
    const std::optional<QString> apiKey = key ? key() : std::nullopt;
    if (!apiKey || apiKey->isEmpty()) throw ScribeError::noKey();

    QString base = baseURL;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QUrl url(base + QStringLiteral("/speech-to-text"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw HTTPClientError::invalidURL();
    if (!scribeAddressAllowed(url))
        throw HTTPClientError::requestFailed(QStringLiteral("the speech-to-text service is reached over HTTPS only"));

    const QByteArray boundary = "quillory-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    HttpSession::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"xi-api-key", apiKey->toUtf8()},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = multipartBody(boundary, fields(model(Env::process()), diarize, language), total, read, 16000,
                                 QStringLiteral("audio.wav"));
    request.timeoutSeconds = timeout;

    const HTTPResponse response = session.send(request, stop);
    // The key's text, wherever a reply echoed it, goes before anything of the reply is kept.
    const QByteArray received = KeychainKeys::withoutKey(response.body, *apiKey);
    if (response.status == 200) return parse(received);
    throw ScribeError::http(response.status, errorMessage(received));
}
