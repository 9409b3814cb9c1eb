#pragma once

#include "Env.h"
#include "HttpSession.h"
#include "ScribeError.h"
#include "ScribeResult.h"
#include "VoiceFeatures.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <stop_token>

// The cloud speech-to-text client: one request per call, no retries, no
// journal rows and no cost records of its own (callers meter through
// CloudMeter and fall back to the local engines). Holds no state, so dictation
// and calls may use it at once. The key goes only into the "xi-api-key" header
// of an HTTPS request, and only a test run may point it at a plain-HTTP
// loopback address.
struct ScribeTranscriber {
    using Field = QPair<QString, QString>;
    using SampleReader = VoiceFeatures::SampleReader;
    // The most samples a request body asks its reader for at once.
    static constexpr size_t kReadBlock = size_t(1) << 16;

    static inline const QString defaultBaseURL = QStringLiteral("https://api.elevenlabs.io/v1");

    QString baseURL = defaultBase();
    double timeout = 600;
    // The stored key, or nothing; read afresh for every request.
    std::function<std::optional<QString>()> key = storedKey;

    // Samples: 16 kHz mono. Throws ScribeError, or HTTPClientError for a
    // transport failure, the time limit or a stop request.
    ScribeResult transcribe(std::span<const float> samples, bool diarize, const std::optional<QString>& language,
                            const HttpSession& session = HttpSession::shared(), std::stop_token stop = {}) const;
    // The same over `total` samples that `read` gives a block at a time
    // straight into the request body.
    ScribeResult transcribe(size_t total, const SampleReader& read, bool diarize,
                            const std::optional<QString>& language, const HttpSession& session = HttpSession::shared(),
                            std::stop_token stop = {}) const;

    // The service's API root. A test run may point it at 127.0.0.1 with
    // QUILLORY_SCRIBE_BASE; nothing else can.
    static QString defaultBase(const Env& env = Env::process());
    // QUILLORY_SCRIBE_MODEL when set and not empty, else "scribe_v2".
    static QString model(const Env& env);
    // model_id, diarize, timestamps_granularity, tag_audio_events, and
    // language_code last when a language is given.
    static QList<Field> fields(const QString& model, bool diarize, const std::optional<QString>& language);
    // A 16-bit PCM mono WAV: each sample clamped to [-1, 1], times 32767,
    // rounded toward zero; NaN becomes silence.
    static QByteArray wav(std::span<const float> samples, int sampleRate);
    static QByteArray multipartBody(const QByteArray& boundary, const QList<Field>& fields, const QByteArray& wav,
                                    const QString& filename);
    // The same body, with the WAV written straight into it: one buffer, one pass.
    static QByteArray multipartBody(const QByteArray& boundary, const QList<Field>& fields,
                                    std::span<const float> samples, int sampleRate, const QString& filename);
    // The same over `total` samples that `read` gives kReadBlock at most at a
    // time, so a long channel is never held as floats whole.
    static QByteArray multipartBody(const QByteArray& boundary, const QList<Field>& fields, size_t total,
                                    const SampleReader& read, int sampleRate, const QString& filename);
    static ScribeResult parse(const QByteArray& body);
    static QString errorMessage(const QByteArray& body);
    static QString describe(const QJsonValue& value);
    static std::optional<double> number(const QJsonValue& value);

    // The owner's "elevenlabs" key through KeychainKeys.
    static std::optional<QString> storedKey();
};
