#pragma once

#include "CallPipeline.h"

#include <QString>

#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// Answers every request at once from a script whose lines carry `owner` and
// timed `words`: detection windows say English, the two channel decodes
// (microphone first) get their lines.
template <class Script>
class BenchScriptAnswers : public CallRecognisers {
public:
    explicit BenchScriptAnswers(const Script& script) : m_script(script) {}
    void loadWhisper(const QString&) override {}
    bool whisperLoaded() const override { return true; }
    std::vector<WhisperRecognizer::Result> whisper(size_t, const WhisperRecognizer::SampleReader&,
                                                   const WhisperRecognizer::DecodingOptions&, std::stop_token) override {
        WhisperRecognizer::Result result;
        result.language = QStringLiteral("en");
        return {result};
    }
    bool parakeetReady() override { return true; }
    ParakeetRecognizer::Result parakeet(size_t, const WhisperRecognizer::SampleReader&, std::stop_token) override {
        const bool owner = m_decodes++ == 0;
        ParakeetRecognizer::Result result;
        for (const auto& line : m_script.lines)
            if (line.owner == owner)
                for (const auto& word : line.words)
                    result.tokenTimings.push_back({QStringLiteral("\u2581") + word.word, word.start, word.end});
        return result;
    }
    ScribeResult scribe(size_t, const WhisperRecognizer::SampleReader&, bool, const std::optional<QString>&,
                        std::stop_token) override {
        return {};
    }

private:
    const Script& m_script;
    int m_decodes = 0;
};
