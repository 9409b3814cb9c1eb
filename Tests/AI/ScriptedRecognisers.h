#pragma once

#include "AIEngineError.h"
#include "CallRecognisers.h"
#include "ScribeError.h"
#include "ScriptedCallSpeech.h"

#include <functional>
#include <map>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

// Speech engines that answer from a generated call's script (what is audible
// in the audio they are given) and can be told to fail, answer nothing or
// report other languages. Every request is recorded; requests may come from
// several threads at once.
class ScriptedRecognisers : public CallRecognisers {
public:
    explicit ScriptedRecognisers(std::shared_ptr<const ScriptedCallSpeech> speech) : m_speech(std::move(speech)) {}

    struct Request {
        QString engine;  // "detect", "whisper", "parakeet", "scribe"
        int channel = -1;
        std::optional<QString> language;
        bool wordTimestamps = false;
        bool diarize = false;
        size_t samples = 0;  // the audio sent
        double offset = 0;   // seconds of the call before the audio sent
    };
    std::vector<Request> requests;
    // Called with each Whisper request as it comes, before it is answered
    // and outside the lock, so it may wait for other requests.
    std::function<void(const Request&)> onWhisper;
    // The most Whisper requests that were in hand at once.
    int mostInFlight() const {
        std::lock_guard lock(m_lock);
        return m_mostInFlight;
    }

    bool whisperAvailable = true;
    bool parakeetAvailable = true;
    std::set<int> parakeetEmpty;                       // channels Parakeet hears nothing on
    std::map<int, std::function<void()>> scribeThrows;  // channels the cloud fails on
    std::set<int> scribeEmpty;
    // Channels whose decode without a language comes back in these languages
    // by where the piece starts: the call's lines cut into as many equal parts.
    std::map<int, QStringList> whisperPieceLanguages;
    // Languages the detection windows report instead of the script's, per channel.
    std::map<int, QString> detectedLanguage;
    // Channels whose detection windows fail.
    std::set<int> detectThrows;

    int count(const QString& engine, int channel = -1) const {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const Request& r : requests) n += r.engine == engine && (channel < 0 || r.channel == channel);
        return n;
    }

    void loadWhisper(const QString&) override {
        if (!whisperAvailable) throw AIEngineError::notConfigured(QStringLiteral("no Whisper server in this test"));
        m_whisperLoaded = true;
    }
    bool whisperLoaded() const override { return m_whisperLoaded; }

    std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                   const WhisperRecognizer::DecodingOptions& options,
                                                   std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        const auto heard = m_speech->hear(samples);
        const bool detecting = options.chunking == WhisperRecognizer::Chunking::None && !options.language;
        const Request request{detecting ? QStringLiteral("detect") : QStringLiteral("whisper"), heard.channel,
                              options.language, options.wordTimestamps, false, samples.size(), heard.offset};
        {
            std::lock_guard lock(m_lock);
            m_mostInFlight = std::max(m_mostInFlight, ++m_inFlight);
        }
        if (onWhisper) onWhisper(request);
        std::lock_guard lock(m_lock);
        --m_inFlight;
        requests.push_back(request);
        if (detecting && detectThrows.count(heard.channel))
            throw AIEngineError::badResponse(QStringLiteral("speech server answered 500"));
        WhisperRecognizer::Result result;
        result.language = options.language.value_or(heard.language);
        if (detecting && detectedLanguage.count(heard.channel)) result.language = detectedLanguage.at(heard.channel);
        if (!detecting && !options.language && whisperPieceLanguages.count(heard.channel)) {
            const QStringList& parts = whisperPieceLanguages.at(heard.channel);
            const double length = channelSeconds();
            const qsizetype part = length > 0 ? qsizetype(heard.offset / length * double(parts.size())) : 0;
            result.language = parts.at(std::clamp<qsizetype>(part, 0, parts.size() - 1));
        }
        for (const auto& line : heard.lines) {
            RecognisedSegment segment;
            segment.start = float(line.start);
            segment.end = float(line.end);
            segment.text = QLatin1Char(' ') + line.line->text;
            segment.avgLogprob = -0.2f;
            if (options.wordTimestamps) {
                segment.words.emplace();
                for (const auto& word : line.words)
                    segment.words->push_back({QLatin1Char(' ') + word.word, {}, float(word.start), float(word.end), 0.9f});
            }
            result.segments.push_back(std::move(segment));
        }
        return {result};
    }

    bool parakeetReady() override { return parakeetAvailable; }
    ParakeetRecognizer::Result parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                        std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        const auto heard = m_speech->hear(samples);
        std::lock_guard lock(m_lock);
        requests.push_back({QStringLiteral("parakeet"), heard.channel, std::nullopt, true, false, samples.size(), heard.offset});
        ParakeetRecognizer::Result result;
        if (parakeetEmpty.count(heard.channel)) return result;
        for (const auto& line : heard.lines)
            for (const auto& word : line.words)
                result.tokenTimings.push_back({QStringLiteral("\u2581") + word.word, word.start, word.end});
        return result;
    }

    ScribeResult scribe(size_t total, const WhisperRecognizer::SampleReader& read, bool diarize,
                        const std::optional<QString>& language, std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        const auto heard = m_speech->hear(samples);
        std::lock_guard lock(m_lock);
        requests.push_back({QStringLiteral("scribe"), heard.channel, language, true, diarize, samples.size(), heard.offset});
        if (const auto it = scribeThrows.find(heard.channel); it != scribeThrows.end()) it->second();
        ScribeResult result;
        if (scribeEmpty.count(heard.channel)) return result;
        result.language = heard.language;
        for (const auto& line : heard.lines)
            for (const auto& word : line.words)
                result.words.push_back({word.word, word.start, word.end,
                                        diarize ? std::optional<QString>(line.line->voice) : std::nullopt});
        return result;
    }

private:
    // How far the call's lines reach.
    double channelSeconds() const {
        double end = 0;
        for (const auto& line : m_speech->call().lines) end = std::max(end, line.end);
        return end;
    }

    std::shared_ptr<const ScriptedCallSpeech> m_speech;
    bool m_whisperLoaded = false;
    mutable std::mutex m_lock;
    int m_inFlight = 0;
    int m_mostInFlight = 0;
};
