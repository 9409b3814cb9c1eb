#pragma once

#include "ParakeetRecognizer.h"
#include "ScribeResult.h"
#include "WhisperRecognizer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// The speech engines a call run decodes with, as one object the pipeline
// keeps: the Whisper model (loaded by the first run that needs it), the
// Parakeet model (tried anew until it loads) and the cloud service. Tests put
// in their own.
class CallRecognisers {
public:
    virtual ~CallRecognisers() = default;

    // Loads the Whisper model unless it is loaded; throws what the loading throws.
    virtual void loadWhisper(const QString& model) = 0;
    virtual bool whisperLoaded() const = 0;
    // Over `total` samples that `read` gives a chunk at a time, as the
    // recogniser sends them (WhisperRecognizer::transcribe).
    virtual std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                           const WhisperRecognizer::DecodingOptions& options,
                                                           std::stop_token stop) = 0;
    // Whether the Parakeet model is, or now could be, loaded; logs when not.
    virtual bool parakeetReady() = 0;
    // The channel in one request, `read` giving it a block at a time as the
    // request body is written (ParakeetRecognizer::transcribe).
    virtual ParakeetRecognizer::Result parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                                std::stop_token stop) = 0;
    // The same for the cloud service (ScribeTranscriber::transcribe).
    virtual ScribeResult scribe(size_t total, const WhisperRecognizer::SampleReader& read, bool diarize,
                                const std::optional<QString>& language, std::stop_token stop) = 0;
};

// Over the local speech servers and the cloud client.
class ServerCallRecognisers : public CallRecognisers {
public:
    void loadWhisper(const QString& model) override;
    bool whisperLoaded() const override;
    std::vector<WhisperRecognizer::Result> whisper(size_t total, const WhisperRecognizer::SampleReader& read,
                                                   const WhisperRecognizer::DecodingOptions& options,
                                                   std::stop_token stop) override;
    bool parakeetReady() override;
    ParakeetRecognizer::Result parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                        std::stop_token stop) override;
    ScribeResult scribe(size_t total, const WhisperRecognizer::SampleReader& read, bool diarize,
                        const std::optional<QString>& language, std::stop_token stop) override;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<WhisperRecognizer> m_whisper;
    std::shared_ptr<ParakeetRecognizer> m_parakeet;
};
