#include "WhisperRecognizer.h"

#include "AIEngineError.h"
#include "SpeechModelFetch.h"
#include "SpeechServers.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace {

// Whisper's language names as servers report them, to codes.
const QHash<QString, QString>& whisperLanguageCodes() {
    static const QHash<QString, QString> codes = [] {
        const char* pairs[][2] = {
            {"english", "en"}, {"chinese", "zh"}, {"german", "de"}, {"spanish", "es"}, {"russian", "ru"},
            {"korean", "ko"}, {"french", "fr"}, {"japanese", "ja"}, {"portuguese", "pt"}, {"turkish", "tr"},
            {"polish", "pl"}, {"catalan", "ca"}, {"dutch", "nl"}, {"arabic", "ar"}, {"swedish", "sv"},
            {"italian", "it"}, {"indonesian", "id"}, {"hindi", "hi"}, {"finnish", "fi"}, {"vietnamese", "vi"},
            {"hebrew", "he"}, {"ukrainian", "uk"}, {"greek", "el"}, {"malay", "ms"}, {"czech", "cs"},
            {"romanian", "ro"}, {"danish", "da"}, {"hungarian", "hu"}, {"tamil", "ta"}, {"norwegian", "no"},
            {"thai", "th"}, {"urdu", "ur"}, {"croatian", "hr"}, {"bulgarian", "bg"}, {"lithuanian", "lt"},
            {"latin", "la"}, {"maori", "mi"}, {"malayalam", "ml"}, {"welsh", "cy"}, {"slovak", "sk"},
            {"telugu", "te"}, {"persian", "fa"}, {"latvian", "lv"}, {"bengali", "bn"}, {"serbian", "sr"},
            {"azerbaijani", "az"}, {"slovenian", "sl"}, {"kannada", "kn"}, {"estonian", "et"}, {"macedonian", "mk"},
            {"breton", "br"}, {"basque", "eu"}, {"icelandic", "is"}, {"armenian", "hy"}, {"nepali", "ne"},
            {"mongolian", "mn"}, {"bosnian", "bs"}, {"kazakh", "kk"}, {"albanian", "sq"}, {"swahili", "sw"},
            {"galician", "gl"}, {"marathi", "mr"}, {"punjabi", "pa"}, {"sinhala", "si"}, {"khmer", "km"},
            {"shona", "sn"}, {"yoruba", "yo"}, {"somali", "so"}, {"afrikaans", "af"}, {"occitan", "oc"},
            {"georgian", "ka"}, {"belarusian", "be"}, {"tajik", "tg"}, {"sindhi", "sd"}, {"gujarati", "gu"},
            {"amharic", "am"}, {"yiddish", "yi"}, {"lao", "lo"}, {"uzbek", "uz"}, {"faroese", "fo"},
            {"haitian creole", "ht"}, {"pashto", "ps"}, {"turkmen", "tk"}, {"nynorsk", "nn"}, {"maltese", "mt"},
            {"sanskrit", "sa"}, {"luxembourgish", "lb"}, {"myanmar", "my"}, {"tibetan", "bo"}, {"tagalog", "tl"},
            {"malagasy", "mg"}, {"assamese", "as"}, {"tatar", "tt"}, {"hawaiian", "haw"}, {"lingala", "ln"},
            {"hausa", "ha"}, {"bashkir", "ba"}, {"javanese", "jw"}, {"sundanese", "su"}, {"cantonese", "yue"},
        };
        QHash<QString, QString> table;
        for (const auto& pair : pairs) table.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return table;
    }();
    return codes;
}

float whisperJsonFloat(const QJsonObject& object, const char* key, float fallback = 0) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? static_cast<float>(value.toDouble()) : fallback;
}

std::vector<RecognisedSegment::Word> whisperWords(const QJsonArray& array, double offset) {
    std::vector<RecognisedSegment::Word> words;
    for (const QJsonValue& item : array) {
        const QJsonObject object = item.toObject();
        RecognisedSegment::Word word;
        word.word = object.value(QStringLiteral("word")).toString();
        word.start = static_cast<float>(offset) + whisperJsonFloat(object, "start");
        word.end = static_cast<float>(offset) + whisperJsonFloat(object, "end");
        word.probability = whisperJsonFloat(object, "probability", 1);
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

WhisperRecognizer::WhisperRecognizer(QString tag, SpeechServerConfig config, std::shared_ptr<ServerSupervisor> server)
    : m_tag(std::move(tag)), m_config(std::move(config)), m_server(std::move(server)) {}

QString WhisperRecognizer::folderName(const QString& tag) { return QStringLiteral("openai_whisper-") + tag; }

SpeechServerConfig WhisperRecognizer::config(const QString& tag, const Settings& settings) {
    return SpeechServerConfig::fromSettings(folderName(tag), tag, settings, QStringLiteral("whisper-server"));
}

std::shared_ptr<WhisperRecognizer> WhisperRecognizer::load(const QString& tag, std::stop_token stop,
                                                           const Settings& settings) {
    SpeechServerConfig serverConfig = config(tag, settings);
    // A model whose file is missing is fetched the first time, when there is
    // a server program to run it.
    if (SpeechModelFetch::needed(serverConfig, settings)) {
        SpeechModelFetch::fetch(tag, settings, {}, stop);
        serverConfig = config(tag, settings);
    }
    std::shared_ptr<ServerSupervisor> server = SpeechServers::shared().ready(serverConfig, stop);
    return std::shared_ptr<WhisperRecognizer>(new WhisperRecognizer(tag, std::move(serverConfig), std::move(server)));
}

QList<QPair<QString, QString>> WhisperRecognizer::fields(const QString& model, const DecodingOptions& options) {
    QList<QPair<QString, QString>> out = {{QStringLiteral("model"), model},
                                          {QStringLiteral("response_format"), QStringLiteral("verbose_json")},
                                          {QStringLiteral("timestamp_granularities[]"), QStringLiteral("word")}};
    if (options.language) out.append({QStringLiteral("language"), *options.language});
    if (options.temperature) out.append({QStringLiteral("temperature"), QString::number(*options.temperature)});
    if (options.temperatureIncrementOnFallback)
        out.append({QStringLiteral("temperature_inc"), QString::number(*options.temperatureIncrementOnFallback)});
    return out;
}

std::vector<WhisperRecognizer::Result> WhisperRecognizer::transcribe(std::span<const float> samples,
                                                                     const DecodingOptions& options,
                                                                     std::stop_token stop) const {
    return transcribe(samples.size(), VoiceFeatures::reader(samples), options, stop);
}

std::vector<WhisperRecognizer::Result> WhisperRecognizer::transcribe(size_t total, const SampleReader& read,
                                                                     const DecodingOptions& options,
                                                                     std::stop_token stop) const {
    std::vector<std::pair<size_t, size_t>> chunks;
    if (options.chunking == Chunking::VoiceActivity)
        chunks = voiceChunks(total, read, 30, options.pauses);
    else
        chunks.push_back({0, total});
    const QList<QPair<QString, QString>> form = fields(m_config.model, options);
    std::vector<std::optional<Result>> results(chunks.size());
    std::vector<std::exception_ptr> errors(chunks.size());
    const auto decodeOne = [&](size_t index) {
        const auto& [first, count] = chunks[index];
        std::vector<float> chunk;
        read(first, count, chunk);
        // The server may take its time on long audio; a stop ends the wait.
        const auto limit = std::chrono::seconds(600) + std::chrono::milliseconds(count * 3000 / 16000);
        const QJsonObject reply = SpeechServers::transcribe(*m_server, m_config, chunk, form, limit, stop);
        if (!reply.value(QStringLiteral("text")).isString())
            throw AIEngineError::badResponse(QStringLiteral("speech server (%1) answered without a text").arg(m_config.model));
        Result result = parse(reply, static_cast<double>(first) / 16000.0);
        if (!options.wordTimestamps) {
            for (RecognisedSegment& segment : result.segments) segment.words.reset();
        }
        results[index] = std::move(result);
    };
    // Each worker takes the next chunk not yet taken; answers land in chunk
    // order whatever order they arrive in.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (size_t index; !failed && (index = next++) < chunks.size();) {
            try {
                decodeOne(index);
            } catch (...) {
                errors[index] = std::current_exception();
                failed = true;
            }
        }
    };
    const size_t workers = std::clamp<size_t>(size_t(std::max(options.workers, 1)), 1, chunks.size());
    {
        std::vector<std::jthread> helpers;
        for (size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
        work();
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    std::vector<Result> out;
    for (auto& result : results) out.push_back(std::move(*result));
    return out;
}

WhisperRecognizer::Result WhisperRecognizer::parse(const QJsonObject& reply, double offsetSeconds) {
    Result result;
    result.text = reply.value(QStringLiteral("text")).toString();
    result.language = languageCode(reply.value(QStringLiteral("language")).toString());
    const QJsonArray segments = reply.value(QStringLiteral("segments")).toArray();
    const float offset = static_cast<float>(offsetSeconds);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QJsonObject object = segments.at(i).toObject();
        RecognisedSegment segment;
        segment.id = object.value(QStringLiteral("id")).toInt(static_cast<int>(i));
        segment.seek = object.value(QStringLiteral("seek")).toInt();
        segment.start = offset + whisperJsonFloat(object, "start");
        segment.end = offset + whisperJsonFloat(object, "end");
        segment.text = object.value(QStringLiteral("text")).toString();
        for (const QJsonValue& token : object.value(QStringLiteral("tokens")).toArray()) segment.tokens.push_back(token.toInt());
        segment.temperature = whisperJsonFloat(object, "temperature");
        segment.avgLogprob = whisperJsonFloat(object, "avg_logprob");
        segment.compressionRatio = whisperJsonFloat(object, "compression_ratio");
        segment.noSpeechProb = whisperJsonFloat(object, "no_speech_prob");
        if (object.contains(QStringLiteral("words")))
            segment.words = whisperWords(object.value(QStringLiteral("words")).toArray(), offsetSeconds);
        result.segments.push_back(std::move(segment));
    }
    // Servers that give the words only at the top level: each segment takes
    // the words that start inside it.
    const QJsonArray topWords = reply.value(QStringLiteral("words")).toArray();
    if (!topWords.isEmpty()) {
        const std::vector<RecognisedSegment::Word> words = whisperWords(topWords, offsetSeconds);
        for (RecognisedSegment& segment : result.segments) {
            if (segment.words) continue;
            std::vector<RecognisedSegment::Word> inside;
            for (const auto& word : words) {
                if (word.start >= segment.start && word.start < segment.end) inside.push_back(word);
            }
            segment.words = std::move(inside);
        }
    }
    return result;
}

QString WhisperRecognizer::languageCode(const QString& nameOrCode) {
    const QString lower = nameOrCode.trimmed().toLower();
    return whisperLanguageCodes().value(lower, lower);
}

std::vector<std::pair<size_t, size_t>> WhisperRecognizer::voiceChunks(
    std::span<const float> samples, double maxSeconds, const std::vector<std::pair<size_t, size_t>>& pauses) {
    return voiceChunks(samples.size(), VoiceFeatures::reader(samples), maxSeconds, pauses);
}

std::vector<std::pair<size_t, size_t>> WhisperRecognizer::voiceChunks(
    size_t total, const SampleReader& read, double maxSeconds, const std::vector<std::pair<size_t, size_t>>& pauses) {
    constexpr size_t rate = 16000;
    constexpr size_t frame = rate / 10;
    const size_t maxSamples = static_cast<size_t>(maxSeconds * rate);
    std::vector<std::pair<size_t, size_t>> chunks;
    std::vector<float> tail;
    size_t start = 0;
    while (total - start > maxSamples) {
        const size_t from = start + maxSamples / 3;
        const size_t limit = start + maxSamples;
        size_t best = 0;
        for (const auto& [pauseStart, pauseEnd] : pauses) {
            const size_t first = std::max(pauseStart, start + 1);
            const size_t last = std::min(pauseEnd, limit);
            if (last <= from || first >= last) continue;
            best = std::max(best, first + (last - first) / 2);
        }
        if (best == 0) {
            // No pause fits: the quietest frame between two thirds of the way and the limit.
            best = limit;
            double bestEnergy = INFINITY;
            const size_t searched = start + maxSamples * 2 / 3;
            read(searched, limit - searched, tail);
            for (size_t at = searched; at + frame <= limit; at += frame) {
                double energy = 0;
                for (size_t i = at - searched; i < at - searched + frame; ++i) energy += double(tail[i]) * tail[i];
                if (energy < bestEnergy) {
                    bestEnergy = energy;
                    best = at + frame / 2;
                }
            }
        }
        chunks.push_back({start, best - start});
        start = best;
    }
    if (start < total || chunks.empty()) chunks.push_back({start, total - start});
    return chunks;
}
