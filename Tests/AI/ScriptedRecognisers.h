#pragma once

#include "AIEngineError.h"
#include "CallRecognisers.h"
#include "ScribeError.h"
#include "ScriptedCallSpeech.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

// Speech engines that answer from a generated call's script (what is audible
// in the audio they are given) and can be told to fail, answer nothing or
// report other languages. Every request is recorded.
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
    };
    std::vector<Request> requests;

    bool whisperAvailable = true;
    bool parakeetAvailable = true;
    std::set<int> parakeetEmpty;                       // channels Parakeet hears nothing on
    std::map<int, std::function<void()>> scribeThrows;  // channels the cloud fails on
    std::set<int> scribeEmpty;
    // Channels whose first Whisper decode comes back as chunks in these languages.
    std::map<int, QStringList> whisperChunkLanguages;
    // Languages the detection windows report instead of the script's, per channel.
    std::map<int, QString> detectedLanguage;

    int count(const QString& engine, int channel = -1) const {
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
        requests.push_back({detecting ? QStringLiteral("detect") : QStringLiteral("whisper"), heard.channel,
                            options.language, options.wordTimestamps, false, samples.size()});
        WhisperRecognizer::Result result;
        result.language = options.language.value_or(heard.language);
        if (detecting && detectedLanguage.count(heard.channel)) result.language = detectedLanguage.at(heard.channel);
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
        std::vector<WhisperRecognizer::Result> results{result};
        if (!detecting && !options.language && whisperChunkLanguages.count(heard.channel) && !m_chunked.count(heard.channel)) {
            m_chunked.insert(heard.channel);
            results.clear();
            for (const QString& language : whisperChunkLanguages.at(heard.channel)) {
                WhisperRecognizer::Result chunk = results.empty() ? result : WhisperRecognizer::Result{};
                chunk.language = language;
                results.push_back(chunk);
            }
        }
        return results;
    }

    bool parakeetReady() override { return parakeetAvailable; }
    ParakeetRecognizer::Result parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                        std::stop_token) override {
        std::vector<float> samples;
        read(0, total, samples);
        const auto heard = m_speech->hear(samples);
        requests.push_back({QStringLiteral("parakeet"), heard.channel, std::nullopt, true, false});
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
        requests.push_back({QStringLiteral("scribe"), heard.channel, language, true, diarize});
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
    std::shared_ptr<const ScriptedCallSpeech> m_speech;
    bool m_whisperLoaded = false;
    std::set<int> m_chunked;
};
